/*
 * Takes Arrow C Data structures from a producer, either a schema and an array or a stream of them,
 * checks them, and opens the payload column (and optionally a version column) of each array.
 * take_array and open_stream take ownership by copying the structures and clearing the producer's
 * release pointers. choose_fields then decides which struct field holds payloads, which holds
 * versions and which are kept to be passed on. open_next opens each array against the schema in
 * schema_, and read_next feeds stream arrays to it one at a time, either into this object
 * (take_stream) or into windows made by new_window. release hands every held structure back to its
 * release callback once, while abandon forgets them all without calling any.
 */
#include "arrow/input/import.hpp"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>

namespace velunda::arrow {

namespace {

// Moves a structure out of the producer's hands: the interface lets a consumer take it by copy,
// marking the original released.
template <class Struct>
Struct take(Struct& from) {
    // The copy now owns the structure, and clearing the original's release marks the producer's
    // copy as released, so it is never released from that side again.
    Struct taken = from;
    from.release = nullptr;
    return taken;
}

template <class Struct>
void release_once(Struct& value) {
    // A structure that was already released, or never filled, is skipped, so calling this twice is
    // harmless.
    if (value.release == nullptr) return;
    auto* const release = value.release;
    release(&value);
    value.release = nullptr;  // a producer that forgets to mark it is not released twice
}

// Messages are joined by appending: GCC 12 warns falsely (-Wrestrict) on chains of operator+.
std::string join(std::initializer_list<std::string_view> pieces) {
    std::string text;
    for (const std::string_view piece : pieces) text.append(piece);
    return text;
}

std::string quoted(std::string_view text) { return join({"'", text, "'"}); }

std::string_view name_of(const ArrowSchema& field) { return field.name != nullptr ? field.name : ""; }

// A kept field is passed on as its producer made it, so only what passing it on walks is
// checked: its children and dictionary are there, as many as its schema says, and not nested
// deeper than any consumer would follow.
bool whole_tree(const ArrowSchema& schema, const ArrowArray& array, int depth) {
    constexpr int max_depth = 64;
    // Rejects a child count that differs between schema and array, a negative count, or a
    // dictionary on only one side, and the depth limit bounds the recursion.
    if (depth > max_depth || schema.format == nullptr || schema.n_children != array.n_children ||
        schema.n_children < 0 || (schema.dictionary == nullptr) != (array.dictionary == nullptr)) {
        return false;
    }
    // A nonzero count needs both child lists, and this is checked before either list is indexed.
    if (schema.n_children != 0 && (schema.children == nullptr || array.children == nullptr)) return false;
    for (std::int64_t at = 0; at < schema.n_children; ++at) {
        if (schema.children[at] == nullptr || array.children[at] == nullptr) return false;
        if (!whole_tree(*schema.children[at], *array.children[at], depth + 1)) return false;
    }
    // Dictionaries were already matched for presence above, so the array's dictionary is non-null
    // here.
    return schema.dictionary == nullptr || whole_tree(*schema.dictionary, *array.dictionary, depth + 1);
}

std::shared_ptr<ArrowSchema> owned_schema(ArrowSchema schema) {
    // The deleter releases the schema at most once and then frees the copy, so the release happens
    // when the last sharer drops it, whether that is this object or a window from new_window.
    return {new ArrowSchema(schema), [](ArrowSchema* owned) {
                release_once(*owned);
                delete owned;
            }};
}

const char* const payload_types =
    "string, large_string or string_view (base64 text), or binary, large_binary or binary_view (the payloads' bytes)";

}  // namespace

std::optional<ColumnProblem> ImportedColumns::choose_payload(std::optional<std::string_view> payload) {
    const ArrowSchema& schema = *schema_;
    if (schema.format == nullptr) return malformed("no format");
    // A dictionary-encoded struct is treated as a single column, not as a table.
    if (std::string_view(schema.format) != "+s" || schema.dictionary != nullptr) {
        if (payload) {
            return ColumnProblem{
                ColumnProblem::Kind::malformed,
                join({"names a field of a table, but the column is not one: its type is ", type_name(schema)}),
                "payload"};
        }
        // A single column is itself the payload column. payload_field_ is not set on this path,
        // and choose_fields reads a negative value as the column not being a table.
        return TextColumn::check_type(schema);
    }
    if (schema.n_children < 0 || (schema.n_children != 0 && schema.children == nullptr)) {
        return malformed("a struct without its children");
    }
    std::vector<std::int64_t> candidates;
    for (std::int64_t at = 0; at < schema.n_children; ++at) {
        const ArrowSchema* field = schema.children[at];
        if (field == nullptr || field->format == nullptr) return malformed("a struct without its children");
        // With a name, the candidates are the fields of that name whatever their type, so a
        // duplicate name or a wrong type gets its own message. Without a name, the candidates are
        // the fields whose type holds payloads.
        if (payload ? name_of(*field) == *payload : TextColumn::holds_payloads(*field)) candidates.push_back(at);
    }
    // The fields and their types, for the messages only.
    const auto fields = [&] {
        // This is built only on error paths, and it relies on the loop above having checked every
        // child for null.
        std::string names;
        for (std::int64_t at = 0; at < schema.n_children; ++at) {
            const ArrowSchema& field = *schema.children[at];
            names.append(join({at != 0 ? ", " : "", quoted(name_of(field)), " (", type_name(field), ")"}));
        }
        return names;
    };
    if (payload) {
        if (candidates.empty()) {
            return ColumnProblem{ColumnProblem::Kind::malformed,
                                 join({"the table has no field ", quoted(*payload), "; its fields: ", fields()}),
                                 "payload"};
        }
        if (candidates.size() > 1) {
            return ColumnProblem{ColumnProblem::Kind::malformed,
                                 join({"the table has several fields named ", quoted(*payload)}), "payload"};
        }
        // Exactly one field has the name, and only now is its type checked.
        const ArrowSchema& field = *schema.children[candidates.front()];
        if (!TextColumn::holds_payloads(field)) {
            return ColumnProblem{ColumnProblem::Kind::not_text,
                                 join({"field ", quoted(*payload), " is of type ", type_name(field),
                                       ", which holds no payloads; expected ", payload_types}),
                                 "payload"};
        }
    } else if (candidates.empty()) {
        return ColumnProblem{ColumnProblem::Kind::not_text, join({"no field of the table holds payloads (",
                                                                  payload_types, "); its fields: ", fields()})};
    } else if (candidates.size() > 1) {
        std::string several;
        for (const std::int64_t at : candidates) {
            several.append(join({several.empty() ? "" : ", ", quoted(name_of(*schema.children[at]))}));
        }
        return ColumnProblem{ColumnProblem::Kind::malformed,
                             join({"the table has several payload fields, ", several, "; name one with payload="})};
    }
    // This is reached with exactly one candidate, and every other field is kept in schema order.
    // For example, fields a, payload, b give payload_field_ 1 and kept fields 0 and 2.
    payload_field_ = candidates.front();
    for (std::int64_t at = 0; at < schema.n_children; ++at) {
        if (at != payload_field_) kept_fields_.push_back(at);
    }
    return std::nullopt;
}

std::optional<ColumnProblem> ImportedColumns::find_version_field(std::string_view name) {
    // The first field with the name wins, and a later duplicate is never looked at.
    for (std::int64_t at = 0; at < schema_->n_children; ++at) {
        const ArrowSchema& field = *schema_->children[at];
        if (name_of(field) != name) continue;
        if (!VersionColumn::holds_versions(field)) {
            return ColumnProblem{
                ColumnProblem::Kind::not_text,
                join({"field ", quoted(name), " is of type ", type_name(field), "; versions are integers"}), "version"};
        }
        version_field_ = at;
        return std::nullopt;
    }
    return ColumnProblem{ColumnProblem::Kind::malformed,
                         join({"names no field of the table: ", quoted(name), " is not one of its fields"}), "version"};
}

std::optional<ColumnProblem> ImportedColumns::choose_fields(const FieldNames& names) {
    // In versions mode the column itself must be an integer column, and no payload or version
    // field is chosen.
    if (holds_ == Holds::versions) {
        if (schema_->format == nullptr) return malformed("no format");
        if (VersionColumn::holds_versions(*schema_)) return std::nullopt;
        return ColumnProblem{ColumnProblem::Kind::not_text, join({"versions are integers, not ", type_name(*schema_)}),
                             "version"};
    }
    if (auto problem = choose_payload(names.payload)) return problem;
    if (!names.version) return std::nullopt;
    // A version field can be named only when the payloads come from a field of a table.
    if (payload_field_ < 0) {
        return ColumnProblem{
            ColumnProblem::Kind::malformed,
            join({"names a field of a table, but the column is not one: its type is ", type_name(*schema_)}),
            "version"};
    }
    return find_version_field(*names.version);
}

std::optional<ColumnProblem> ImportedColumns::open_next() {
    // Opens the array that take_array or read_next has just appended, against the shared schema.
    const ArrowArray& array = arrays_.back();
    if (holds_ == Holds::versions || version_field_ >= 0) {
        VersionColumn versions;
        // A field of -1 has VersionColumn::open read the column itself rather than one of its
        // fields.
        const std::int64_t field = holds_ == Holds::versions ? -1 : version_field_;
        if (auto problem = VersionColumn::open(*schema_, array, versions, field)) return problem;
        versions_.add(std::move(versions));
        // A versions-only column has no payloads to open.
        if (holds_ == Holds::versions) return std::nullopt;
    }
    columns_.emplace_back();
    if (auto problem = TextColumn::open(*schema_, array, columns_.back(), payload_field_)) return problem;
    // The struct's own counts were checked when the payloads opened.
    constexpr std::int64_t max_extent = std::int64_t{1} << 47;
    for (const std::int64_t at : kept_fields_) {
        const std::string name = quoted(name_of(*schema_->children[at]));
        if (!whole_tree(*schema_->children[at], *array.children[at], 1)) {
            return malformed(join({"field ", name, " does not match its schema"}));
        }
        // Its null count is read from its validity bits, rows offset to offset + length.
        const ArrowArray& field = *array.children[at];
        // The struct's rows offset to offset + length index straight into the child, so the child
        // must reach that far. For example, a struct with offset 2 and length 5 needs a child of
        // length at least 7.
        if (field.offset < 0 || field.offset > max_extent || field.length < array.offset + array.length ||
            field.length > max_extent || field.n_buffers < 0 || (field.n_buffers > 0 && field.buffers == nullptr)) {
            return malformed(join({"field ", name, " is shorter than its table, or its counts are out of reach"}));
        }
    }
    return std::nullopt;
}

std::optional<ColumnProblem> ImportedColumns::take_array(ArrowSchema& schema, ArrowArray& array, FieldNames names) {
    // Each structure is taken only if it is still live, and both are taken before any check, so
    // from here on the producer's copies read as released whatever the outcome.
    if (schema.release != nullptr) schema_ = owned_schema(take(schema));
    if (array.release != nullptr) arrays_.push_back(take(array));
    // Either structure was already released when it arrived.
    if (!schema_ || arrays_.empty()) return fail(malformed("an Arrow export already released"));
    if (auto problem = choose_fields(names)) return fail(std::move(*problem));
    if (auto problem = open_next()) return fail(std::move(*problem));
    return std::nullopt;
}

std::optional<ColumnProblem> ImportedColumns::open_stream(ArrowArrayStream& stream, FieldNames names) {
    // This is set before any check, so even a failed open is marked as coming from a stream.
    from_stream_ = true;
    if (stream.release == nullptr) return fail(malformed("an Arrow stream already released"));
    // The stream is taken before its callbacks are checked, so a stream missing a callback is
    // still this object's to release.
    stream_ = take(stream);
    const char* missing = stream_.get_schema == nullptr       ? "get_schema"
                          : stream_.get_next == nullptr       ? "get_next"
                          : stream_.get_last_error == nullptr ? "get_last_error"
                                                              : nullptr;
    if (missing != nullptr) return fail(malformed(std::string("an Arrow stream without its ") + missing + " callback"));

    ArrowSchema schema{};
    // A nonzero code leaves `schema` unfilled, so it is not wrapped.
    if (const int code = stream_.get_schema(&stream_, &schema)) return stream_failed(code);
    schema_ = owned_schema(schema);
    if (auto problem = choose_fields(names)) return fail(std::move(*problem));
    return std::nullopt;
}

std::optional<ColumnProblem> ImportedColumns::take_stream(ArrowArrayStream& stream, FieldNames names) {
    if (auto problem = open_stream(stream, names)) return problem;
    // Reads into this object itself until a released array marks the end.
    for (bool ended = false; !ended;) {
        if (auto problem = read_next(*this, ended)) return fail(std::move(*problem));
    }
    return std::nullopt;
}

// The stream's next array into `into`; `ended` at the stream's end.
std::optional<ColumnProblem> ImportedColumns::read_next(ImportedColumns& into, bool& ended) {
    ArrowArray next{};
    if (const int code = stream_.get_next(&stream_, &next)) return stream_problem(code);  // `next` was not filled
    // A stream ends by handing over an array with a null release, meaning no more data.
    ended = next.release == nullptr;
    if (ended) return std::nullopt;
    // into's schema and field choices, its own or those copied by new_window, decide how the array
    // opens.
    into.arrays_.push_back(next);
    return into.open_next();
}

std::size_t ImportedColumns::rows() const {
    std::size_t rows = 0;
    for (const TextColumn& column : columns_) rows += column.size();
    return rows;
}

std::unique_ptr<ImportedColumns> ImportedColumns::new_window() const {
    // The window shares the schema through the shared pointer and copies the field choices, but
    // not the stream, which stays with this object.
    auto window = std::make_unique<ImportedColumns>(holds_);
    window->from_stream_ = true;
    window->schema_ = schema_;
    window->payload_field_ = payload_field_;
    window->version_field_ = version_field_;
    window->kept_fields_ = kept_fields_;
    return window;
}

std::optional<ColumnProblem> ImportedColumns::read_window(ImportedColumns& window, std::size_t bytes) {
    std::size_t rows = 0;
    std::size_t payload_bytes = 0;
    // The limit is one row per 64 bytes of budget, and at least one row. With bytes 256, reading
    // stops after 4 rows or 256 base64 bytes, whichever comes first. Both limits are checked only
    // between arrays, so the last array can overshoot them.
    const std::size_t max_rows = std::max<std::size_t>(bytes / 64, 1);
    for (bool ended = false; !ended && payload_bytes < bytes && rows < max_rows;) {
        if (auto problem = read_next(window, ended)) {
            window.release();
            return problem;
        }
        // In versions mode neither count grows, so one window takes the rest of the stream.
        if (!ended && window.holds_ == Holds::payloads) {
            rows += window.columns_.back().size();
            payload_bytes += window.columns_.back().base64_bytes();
        }
    }
    // The end of the stream is not reported here; a window with no columns tells the caller.
    return std::nullopt;
}

// The producer's reason lives in the stream, so it is copied before the stream is released.
ColumnProblem ImportedColumns::stream_problem(int code) {
    // Falls back to the text for the error code when the producer gives no reason.
    const char* reason = stream_.get_last_error(&stream_);
    std::string message = "the Arrow stream failed: ";
    message += reason != nullptr ? reason : std::strerror(code);
    return {ColumnProblem::Kind::stream_failed, std::move(message)};
}

std::optional<ColumnProblem> ImportedColumns::stream_failed(int code) { return fail(stream_problem(code)); }

void ImportedColumns::release() {
    columns_.clear();
    versions_ = {};
    kept_fields_.clear();
    // Each array is released at most once. The schema is released when its last sharer drops it,
    // and the stream once.
    for (ArrowArray& array : arrays_) release_once(array);
    arrays_.clear();
    schema_.reset();
    release_once(stream_);
}

void ImportedColumns::abandon() {
    columns_.clear();
    versions_ = {};
    kept_fields_.clear();
    arrays_.clear();
    // Forgets every structure without calling its release. Clearing the schema's release keeps the
    // shared deleter from releasing it, both here and in any window.
    if (schema_) schema_->release = nullptr;  // neither here nor by a window sharing it
    schema_.reset();
    // The stream is dropped without calling its release callback.
    stream_ = {};
}

}  // namespace velunda::arrow
