// The one exporter: any column tree as a schema, an array or a stream, each with one release
// path, sharing the buffers rather than copying them.

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "arrow/output/column.hpp"

namespace velunda::arrow {

std::size_t max_int32_offset = INT32_MAX;

namespace {

// ---- Schemas -----------------------------------------------------------------------------------

struct SchemaNode {
    // The node owns every string and array that the exported ArrowSchema points into. Format, name
    // and metadata are read through c_str or data, so none of them may change once the schema is
    // filled.
    std::string format;
    std::string name;
    std::string metadata;  // a copied producer's schema's
    // Resized once before any child is filled, so the addresses stored in child_pointers stay
    // valid; a later resize would move the children and leave those pointers dangling.
    std::vector<ArrowSchema> children;
    std::vector<ArrowSchema*> child_pointers;
    ArrowSchema dictionary{};
};

// Releases each child, and the dictionary, that still has a release callback. It then frees the
// node with all the text it owns and marks the schema released by nulling its callback.
void release_schema(ArrowSchema* schema) {
    auto* node = static_cast<SchemaNode*>(schema->private_data);
    for (ArrowSchema& child : node->children) {
        if (child.release != nullptr) child.release(&child);
    }
    if (node->dictionary.release != nullptr) node->dictionary.release(&node->dictionary);
    delete node;
    schema->release = nullptr;
}

// A producer's schema copied whole: names, flags, metadata, children and dictionary.
void copy_schema(const ArrowSchema& from, ArrowSchema* out);

// The length of a schema's metadata: an int32 count, then per pair an int32 length and the
// bytes, key then value.
std::size_t metadata_size(const char* metadata) {
    if (metadata == nullptr) return 0;
    // Lengths are copied byte by byte because the metadata has no alignment, and a negative length
    // counts as zero.
    const auto read_int32 = [&](std::size_t at) {
        std::int32_t value;
        std::memcpy(&value, metadata + at, 4);
        return static_cast<std::size_t>(value < 0 ? 0 : value);
    };
    // Skips the pair count, then steps over each key and value as a 4-byte length plus that many
    // bytes: one pair with key "a" and value "bc" gives 4 + (4 + 1) + (4 + 2) = 15.
    std::size_t at = 4;
    for (std::size_t pair = read_int32(0); pair != 0; --pair) {
        at += 4 + read_int32(at);
        at += 4 + read_int32(at);
    }
    return at;
}

void fill_schema(const Column& column, ArrowSchema* out) {
    // A column passed through from a producer exports the producer's own schema, flags and
    // metadata included, rather than the fields of the Column.
    if (column.passed) {
        copy_schema(*column.passed->schema, out);
        return;
    }
    auto node = std::make_unique<SchemaNode>();
    node->format = column.format;
    node->name = column.name;
    node->children.resize(column.children.size());
    for (std::size_t i = 0; i < column.children.size(); ++i) {
        fill_schema(column.children[i], &node->children[i]);
        node->child_pointers.push_back(&node->children[i]);
    }
    if (column.dictionary) fill_schema(*column.dictionary, &node->dictionary);
    // From here the node belongs to the exported schema, and only release_schema frees it.
    SchemaNode* raw = node.release();
    *out = ArrowSchema{raw->format.c_str(),
                       raw->name.c_str(),
                       nullptr,
                       column.nullable ? ARROW_FLAG_NULLABLE : 0,
                       static_cast<std::int64_t>(raw->children.size()),
                       raw->child_pointers.empty() ? nullptr : raw->child_pointers.data(),
                       column.dictionary ? &raw->dictionary : nullptr,
                       &release_schema,
                       raw};
}

void copy_schema(const ArrowSchema& from, ArrowSchema* out) {
    auto node = std::make_unique<SchemaNode>();
    node->format = from.format;
    if (from.name != nullptr) node->name = from.name;
    // Copied by its computed size, since the metadata is binary with embedded lengths and zero
    // bytes rather than a terminated string.
    if (from.metadata != nullptr) node->metadata.assign(from.metadata, metadata_size(from.metadata));
    const auto count = static_cast<std::size_t>(from.n_children);
    node->children.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        copy_schema(*from.children[i], &node->children[i]);
        node->child_pointers.push_back(&node->children[i]);
    }
    if (from.dictionary != nullptr) copy_schema(*from.dictionary, &node->dictionary);
    SchemaNode* raw = node.release();
    *out = ArrowSchema{raw->format.c_str(),
                       from.name != nullptr ? raw->name.c_str() : nullptr,
                       from.metadata != nullptr ? raw->metadata.data() : nullptr,
                       from.flags,
                       static_cast<std::int64_t>(count),
                       raw->child_pointers.empty() ? nullptr : raw->child_pointers.data(),
                       from.dictionary != nullptr ? &raw->dictionary : nullptr,
                       &release_schema,
                       raw};
}

// ---- Arrays ------------------------------------------------------------------------------------

struct ArrayNode {
    std::shared_ptr<const void> owner;  // keeps the buffers alive: a batch's, or a producer's
    std::vector<const void*> buffers;
    std::vector<ArrowArray> children;
    std::vector<ArrowArray*> child_pointers;
    ArrowArray dictionary{};
};

void release_array(ArrowArray* array) {
    auto* node = static_cast<ArrayNode*>(array->private_data);
    for (ArrowArray& child : node->children) {
        if (child.release != nullptr) child.release(&child);
    }
    if (node->dictionary.release != nullptr) node->dictionary.release(&node->dictionary);
    delete node;
    array->release = nullptr;
}

// A mirror of a producer's array sharing its buffers; the node's owner keeps them alive.
void mirror_array(const std::shared_ptr<const void>& holder, const ArrowArray& from, ArrowArray* out) {
    auto node = std::make_unique<ArrayNode>();
    // Every node of the mirror holds the same holder, so the producer's buffers live until the
    // last mirrored node is released, even a child that a consumer moved out.
    node->owner = holder;
    const auto count = static_cast<std::size_t>(from.n_children);
    node->children.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        mirror_array(holder, *from.children[i], &node->children[i]);
        node->child_pointers.push_back(&node->children[i]);
    }
    if (from.dictionary != nullptr) mirror_array(holder, *from.dictionary, &node->dictionary);
    ArrayNode* raw = node.release();
    *out = from;
    out->children = raw->child_pointers.empty() ? nullptr : raw->child_pointers.data();
    out->dictionary = from.dictionary != nullptr ? &raw->dictionary : nullptr;
    out->release = &release_array;
    out->private_data = raw;
}

void fill_array(const std::shared_ptr<const Column>& owner, const Column& column, ArrowArray* out) {
    if (column.passed) {
        // The mirror is then narrowed to the slice: offset, length and null count come from the
        // passed column, not from the producer's array.
        mirror_array(column.passed->holder, *column.passed->array, out);
        out->offset = column.passed->offset;
        out->length = column.length;
        out->null_count = column.null_count;
        return;
    }
    auto node = std::make_unique<ArrayNode>();
    // Every node of one batch shares the batch root as owner, so any exported child keeps the
    // whole tree's buffers alive.
    node->owner = owner;
    for (const Buffer& buffer : column.buffers) node->buffers.push_back(buffer.data());
    node->children.resize(column.children.size());
    for (std::size_t i = 0; i < column.children.size(); ++i) {
        fill_array(owner, column.children[i], &node->children[i]);
        node->child_pointers.push_back(&node->children[i]);
    }
    // A dictionary is its own shared column, so it owns its nodes rather than the batch owning
    // them.
    if (column.dictionary) fill_array(column.dictionary, *column.dictionary, &node->dictionary);
    ArrayNode* raw = node.release();
    *out = ArrowArray{column.length,
                      column.null_count,
                      0,
                      static_cast<std::int64_t>(raw->buffers.size()),
                      static_cast<std::int64_t>(raw->children.size()),
                      raw->buffers.empty() ? nullptr : raw->buffers.data(),
                      raw->child_pointers.empty() ? nullptr : raw->child_pointers.data(),
                      column.dictionary ? &raw->dictionary : nullptr,
                      &release_array,
                      raw};
}

// ---- Streams -----------------------------------------------------------------------------------

// A fixed list of batches.
class BatchList final : public BatchSource {
public:
    explicit BatchList(std::vector<Batch> batches) : batches_(std::move(batches)) {}
    // Always succeeds: each call hands out the next batch, and every call after the last gives
    // nullptr, which the stream reads as its end.
    bool next(Batch& batch, std::string&, int&) override {
        batch = next_ < batches_.size() ? batches_[next_++] : nullptr;
        return true;
    }

private:
    std::vector<Batch> batches_;
    std::size_t next_ = 0;
};

// Owned by the stream from export_stream until stream_release. last_error keeps its text here, so
// the pointer that stream_last_error returns stays usable until the next error or the release.
struct StreamState {
    Batch schema_of;
    std::unique_ptr<BatchSource> source;
    std::string last_error;
};

int stream_get_schema(ArrowArrayStream* stream, ArrowSchema* out) {
    auto* state = static_cast<StreamState*>(stream->private_data);
    try {
        fill_schema(*state->schema_of, out);
        return 0;
    } catch (const std::bad_alloc&) {
        state->last_error = "out of memory";
        return ENOMEM;
    }
}

int stream_get_next(ArrowArrayStream* stream, ArrowArray* out) {
    auto* state = static_cast<StreamState*>(stream->private_data);
    try {
        Batch batch;
        // A failing source sets its own code and message; EINVAL stands if it sets no code.
        int code = EINVAL;
        if (!state->source->next(batch, state->last_error, code)) return code;
        if (!batch) {
            std::memset(out, 0, sizeof *out);  // the end: an array with no release callback
            return 0;
        }
        export_array(batch, out);
        return 0;
    } catch (const std::bad_alloc&) {
        state->last_error = "out of memory";
        return ENOMEM;
    }
}

const char* stream_last_error(ArrowArrayStream* stream) {
    const std::string& error = static_cast<StreamState*>(stream->private_data)->last_error;
    // Returns null when no error has been recorded. A message stays after later successful calls,
    // since nothing clears it.
    return error.empty() ? nullptr : error.c_str();
}

void stream_release(ArrowArrayStream* stream) {
    // Drops the source and the schema batch; arrays already handed out keep their batches alive
    // through their own owners.
    delete static_cast<StreamState*>(stream->private_data);
    stream->release = nullptr;
}

}  // namespace

void export_schema(const Column& column, ArrowSchema* out) { fill_schema(column, out); }

// The batch serves both as the root column and as the owner that every node of the export holds.
void export_array(const Batch& batch, ArrowArray* out) { fill_array(batch, *batch, out); }

void export_stream(Batch schema_of, std::vector<Batch> batches, ArrowArrayStream* out) {
    export_stream(std::move(schema_of), std::make_unique<BatchList>(std::move(batches)), out);
}

void export_stream(Batch schema_of, std::unique_ptr<BatchSource> source, ArrowArrayStream* out) {
    // Freed only by stream_release, which the consumer calls once it is done with the stream.
    auto* state = new StreamState{std::move(schema_of), std::move(source), {}};
    *out = ArrowArrayStream{&stream_get_schema, &stream_get_next, &stream_last_error, &stream_release, state};
}

}  // namespace velunda::arrow
