/*
 * Converts the arguments of the parser's Python methods and raises its Python errors.
 * bind_arguments maps vectorcall positional and keyword arguments onto a Signature's named slots.
 * begin_call checks self, binds, then reads kind and, unless the call is per row, version. Each
 * read_* helper converts one argument and returns false with a Python error set. raise_parse_error
 * builds a ValueError carrying kind, version, offset, path and optionally index as attributes.
 */
#include <cstring>
#include <span>
#include <string>

#include "batch/in_order.hpp"
#include "codec/quoted_list.hpp"
#include "module/binding.hpp"

namespace velunda::binding {

PyTypeObject* parser_type = nullptr;
PyObject* panic_exception = nullptr;

// Prefers the type's __qualname__ and falls back to tp_name. Any error from the lookup or the
// UTF-8 conversion is cleared, so this is called only when no error the caller wants to keep is
// pending.
std::string type_name(PyObject* object) {
    PyObject* name = PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__qualname__");
    std::string text = Py_TYPE(object)->tp_name;
    if (name != nullptr && PyUnicode_Check(name)) {
        Py_ssize_t size = 0;
        if (const char* utf8 = PyUnicode_AsUTF8AndSize(name, &size)) text.assign(utf8, static_cast<std::size_t>(size));
    }
    Py_XDECREF(name);
    PyErr_Clear();
    return text;
}

namespace {

// "'kind'", "'version' and 'b64_data'", "'kind', 'version', and 'b64_data'".
std::string quoted_list(const char* const* names, std::size_t count) {
    return codec::quoted_list(std::span(names, count), "and");
}

}  // namespace

// A null argument, as for self in begin_call, drops the "argument '...'" prefix from the message.
void raise_cannot_convert(const char* argument, PyObject* object, const char* target) {
    const std::string name = type_name(object);
    if (argument != nullptr) {
        PyErr_Format(PyExc_TypeError, "argument '%s': '%s' object cannot be converted to '%s'", argument, name.c_str(),
                     target);
    } else {
        PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to '%s'", name.c_str(), target);
    }
}

bool begin_call(PyObject* self, const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                PyObject** bound, std::string_view& kind, std::uint64_t& version, bool* per_row) {
    if (!PyObject_TypeCheck(self, parser_type)) {
        raise_cannot_convert(nullptr, self, "BinaryParser");
        return false;
    }
    if (!bind_arguments(signature, args, nargs, kwnames, bound) || !read_text(bound[0], "kind", kind)) return false;
    // When the caller asks, a version that is neither an int nor has __index__ marks the call as
    // per row; version is then left unread and the caller handles bound[1]. Without per_row,
    // version is always read.
    if (per_row != nullptr) *per_row = !PyLong_Check(bound[1]) && !PyIndex_Check(bound[1]);
    return (per_row != nullptr && *per_row) || read_version(bound[1], version);
}

// Replaces the pending exception with a TypeError reading "argument '<name>': <original message>",
// carrying over the original's __cause__.
void prefix_type_error(const char* argument) {
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    PyObject* original = value != nullptr ? PyObject_Str(value) : nullptr;
    if (original == nullptr) {
        // Its message cannot be had; keep the original error rather than lose it.
        PyErr_Clear();
        PyErr_Restore(type, value, traceback);
        return;
    }
    // Taken before value is released; PyException_SetCause takes over this reference, and the
    // failure path releases it.
    PyObject* cause = PyException_GetCause(value);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    PyObject* message = PyUnicode_FromFormat("argument '%s': %U", argument, original);
    Py_DECREF(original);
    PyObject* replacement = message != nullptr ? PyObject_CallOneArg(PyExc_TypeError, message) : nullptr;
    Py_XDECREF(message);
    // Here the error from building the message or the exception is left pending instead of the
    // original.
    if (replacement == nullptr) {
        Py_XDECREF(cause);
        return;
    }
    if (cause != nullptr) PyException_SetCause(replacement, cause);
    PyErr_SetObject(PyExc_TypeError, replacement);
    Py_DECREF(replacement);
}

bool read_text(PyObject* object, const char* argument, std::string_view& text) {
    if (!PyUnicode_Check(object)) {
        raise_cannot_convert(argument, object, "PyString");
        return false;
    }
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size);
    if (utf8 == nullptr) return false;  // UnicodeEncodeError, as the interpreter raised it
    // The view points into the str's cached UTF-8 and stays valid only while object is alive.
    text = std::string_view(utf8, static_cast<std::size_t>(size));
    return true;
}

bool read_version(PyObject* object, std::uint64_t& version) {
    // An exact int is used as is; anything else goes through __index__, whose TypeError gets the
    // 'version' prefix.
    PyObject* index = PyLong_CheckExact(object) ? Py_NewRef(object) : PyNumber_Index(object);
    if (index == nullptr) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) prefix_type_error("version");
        return false;
    }
    const unsigned long long value = PyLong_AsUnsignedLongLong(index);
    Py_DECREF(index);
    // -1 is also 2**64-1, a valid version, so only a set error marks failure; negative ints end
    // here with OverflowError.
    if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;  // OverflowError, unchanged
    version = value;
    return true;
}

bool read_version_list(PyObject* object, const char* argument, std::vector<std::uint64_t>& versions) {
    // str and bytes are sequences but are rejected. A single int-like value gets a TypeError
    // asking for a sequence; anything else keeps the error read_version set.
    if (PySequence_Check(object) == 0 || PyUnicode_Check(object) || PyBytes_Check(object)) {
        std::uint64_t version = 0;
        if (read_version(object, version)) {
            PyErr_Format(PyExc_TypeError, "argument '%s': expected a sequence of int, not '%s'", argument,
                         type_name(object).c_str());
        }
        return false;
    }
    PyObject* tuple = PySequence_Tuple(object);
    if (tuple == nullptr) return false;
    const Py_ssize_t count = PyTuple_GET_SIZE(tuple);
    versions.reserve(static_cast<std::size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* index = PyNumber_Index(PyTuple_GET_ITEM(tuple, i));
        const unsigned long long version = index != nullptr ? PyLong_AsUnsignedLongLong(index) : 0;
        Py_XDECREF(index);
        // Checked instead of the result because the error may come from PyNumber_Index or from the
        // conversion; the 0 placeholder is never stored.
        if (PyErr_Occurred()) {  // the interpreter's TypeError or OverflowError, naming the element
            PyObject *type, *value, *traceback;
            PyErr_Fetch(&type, &value, &traceback);
            PyErr_NormalizeException(&type, &value, &traceback);
            PyObject* text = value != nullptr ? PyObject_Str(value) : nullptr;
            if (text != nullptr) {
                // Re-raised with the same type, e.g. "argument '<argument>': element 2:
                // <message>"; if the message cannot be had, the original error is restored.
                PyErr_Format(type, "argument '%s': element %zd: %U", argument, i, text);
                Py_DECREF(text);
                Py_XDECREF(type);
                Py_XDECREF(value);
                Py_XDECREF(traceback);
            } else {
                PyErr_Restore(type, value, traceback);
            }
            Py_DECREF(tuple);
            return false;
        }
        versions.push_back(version);
    }
    Py_DECREF(tuple);
    return true;
}

bool read_flag(PyObject* object, const char* argument, bool& flag) {
    // An absent argument leaves flag at the caller's default; only True and False are accepted,
    // not ints such as 1.
    if (object == nullptr) return true;
    if (!PyBool_Check(object)) {
        PyErr_Format(PyExc_TypeError, "argument '%s': expected a bool, not '%s'", argument, type_name(object).c_str());
        return false;
    }
    flag = object == Py_True;
    return true;
}

bool read_threads(PyObject* object, unsigned& threads) {
    if (object == nullptr || object == Py_None) {
        threads = batch::usable_cores();
        return true;
    }
    PyObject* index = PyNumber_Index(object);
    if (index == nullptr) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) prefix_type_error("threads");
        return false;
    }
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(index, &overflow);
    Py_DECREF(index);
    // Only a real conversion error gives -1 with an error set; out-of-range values come back
    // through overflow instead.
    if (value == -1 && PyErr_Occurred()) return false;
    // Zero, negatives and values below the long long range raise ValueError. Values above
    // max_threads, including ones past long long, are clamped, e.g. 10**30 gives max_threads.
    if (overflow < 0 || (overflow == 0 && value < 1)) {
        PyErr_Format(PyExc_ValueError, "threads must be at least 1, or None for every usable core, not %R", object);
        return false;
    }
    threads = overflow > 0 || value > batch::max_threads ? batch::max_threads : static_cast<unsigned>(value);
    return true;
}

bool bind_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    PyObject** bound) {
    // args holds the nargs positional values followed by one value per name in kwnames; bound must
    // have room for signature.total slots.
    if (nargs > signature.positional) {
        PyErr_Format(PyExc_TypeError, "%s takes %zd positional arguments but %zd were given", signature.display_name,
                     signature.positional, nargs);
        return false;
    }
    for (Py_ssize_t i = 0; i < signature.total; ++i) bound[i] = i < nargs ? args[i] : nullptr;
    const Py_ssize_t keyword_count = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < keyword_count; ++k) {
        PyObject* name = PyTuple_GET_ITEM(kwnames, k);
        Py_ssize_t slot = -1;
        // Linear search of the signature's names. A keyword naming a slot already filled,
        // positionally or by an earlier keyword, is rejected below.
        for (Py_ssize_t i = 0; i < signature.total; ++i) {
            if (PyUnicode_CompareWithASCIIString(name, signature.names[i]) == 0) {
                slot = i;
                break;
            }
        }
        if (slot < 0) {
            PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%U'", signature.display_name, name);
            return false;
        }
        if (bound[slot] != nullptr) {
            PyErr_Format(PyExc_TypeError, "%s got multiple values for argument '%s'", signature.display_name,
                         signature.names[slot]);
            return false;
        }
        bound[slot] = args[nargs + k];
    }
    // Room for eight names, so signatures keep at most eight positional parameters. Only those are
    // required; later slots may stay null.
    const char* missing[8];
    std::size_t missing_count = 0;
    for (Py_ssize_t i = 0; i < signature.positional; ++i) {
        if (bound[i] == nullptr) missing[missing_count++] = signature.names[i];
    }
    if (missing_count != 0) {
        const std::string names = quoted_list(missing, missing_count);
        PyErr_Format(PyExc_TypeError, "%s missing %zu required positional argument%s: %s", signature.display_name,
                     missing_count, missing_count == 1 ? "" : "s", names.c_str());
        return false;
    }
    return true;
}

PyObject* utf8_str(std::string_view text) {
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
}

PyObject* ascii_str(std::string_view text) {
    // A maximum character of 127 makes a compact ASCII string whose bytes are copied straight in,
    // so text must hold only ASCII bytes.
    PyObject* result = PyUnicode_New(static_cast<Py_ssize_t>(text.size()), 127);
    if (result != nullptr) std::memcpy(PyUnicode_DATA(result), text.data(), text.size());
    return result;
}

PyObject* raise_parse_error(Status status, const Error& error, std::string_view kind, std::uint64_t version,
                            std::optional<std::size_t> index) {
    // Offset applies only to failures inside a payload, and path only to those whose error kind is
    // PostcardError; otherwise the attribute is None.
    const bool failed_in_payload = status == Status::failed;
    const std::optional<std::size_t> offset = failed_in_payload ? error.offset() : std::nullopt;
    const bool has_path = failed_in_payload && error.kind == Error::Kind::PostcardError;

    PyObject* message = utf8_str(failure_message(status, error, kind));
    if (message == nullptr) return nullptr;
    PyObject* exception = PyObject_CallOneArg(PyExc_ValueError, message);
    Py_DECREF(message);
    if (exception == nullptr) return nullptr;
    // Each value is made only once the one before is set, so nothing runs with an error pending.
    const auto set = [exception](const char* name, PyObject* value) {
        if (value == nullptr) return false;
        const bool done = PyObject_SetAttrString(exception, name, value) == 0;
        Py_DECREF(value);
        return done;
    };
    // The && chain stops at the first attribute that fails, leaving that error pending instead of
    // the ValueError; index is set only when given.
    const bool complete = set("kind", utf8_str(kind)) && set("version", PyLong_FromUnsignedLongLong(version)) &&
                          set("offset", offset ? PyLong_FromSize_t(*offset) : Py_NewRef(Py_None)) &&
                          set("path", has_path ? utf8_str(error.path) : Py_NewRef(Py_None)) &&
                          (!index || set("index", PyLong_FromSize_t(*index)));
    if (complete) PyErr_SetObject(PyExc_ValueError, exception);
    Py_DECREF(exception);
    // Always null, so a Python-facing function can return the result directly.
    return nullptr;
}

PyObject* raise_unknown_kind(std::string_view kind, std::uint64_t version) {
    // An empty Error with status unknown_kind leaves offset and path None.
    return raise_parse_error(Status::unknown_kind, Error{}, kind, version);
}

}  // namespace velunda::binding
