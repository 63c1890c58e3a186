#include "module/binding.hpp"

namespace velunda::binding {

namespace {

thread_local bool ending = false;

}  // namespace

bool interpreter_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

bool thread_is_ending() { return ending; }

void WithoutInterpreterLock::relock(PyThreadState* state) {
    if (ending) return;
    // The interpreter's C throws nothing of its own: when PyEval_RestoreThread does not return,
    // the thread is being unwound. Noted by a destructor, which that unwinding runs in every C++
    // runtime (LLVM's passes handlers by).
    struct NotReturned {
        bool returned = false;
        ~NotReturned() {
            if (!returned) ending = true;
        }
    } call;
    PyEval_RestoreThread(state);
    call.returned = true;
}

void WithoutInterpreterLock::report_stop() {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "the interpreter is shutting down");
}

bool WithoutInterpreterLock::keep_going() {
    if (interpreter_finalizing()) return false;
    if (!main_thread_) return true;
    if (std::chrono::steady_clock::now() - signals_seen_ < signal_interval) return true;
    Relocked relocked(*this);
    return keep_going_relocked();
}

bool WithoutInterpreterLock::keep_going_relocked() {
    if (!main_thread_) return true;
    signals_seen_ = std::chrono::steady_clock::now();
    return PyErr_CheckSignals() == 0;
}

}  // namespace velunda::binding
