#pragma once

// Every Arrow result is a tree of columns, each with its format, name, buffers and children,
// handed over through the C Data Interface without copying. Each exported array (and each child
// on its own, as a consumer may move one out) holds a share of its batch; the last release frees
// the buffers.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "arrow/c_data.hpp"

namespace velunda::arrow {

// An owned block, or none (a column without nulls has no validity bitmap). Blocks come from
// malloc unless they say how they are freed (the JSON column's mapped pages).
class Buffer {
public:
    using Release = void (*)(void* data, std::size_t size);

    Buffer() = default;
    explicit Buffer(void* malloced) : data_(malloced) {}
    Buffer(void* data, std::size_t size, Release release) : data_(data), size_(size), release_(release) {}
    Buffer(Buffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(other.size_), release_(other.release_) {}
    Buffer& operator=(Buffer&& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(release_, other.release_);
        return *this;
    }
    ~Buffer() {
        if (data_ == nullptr) return;
        if (release_ != nullptr)
            release_(data_, size_);
        else
            std::free(data_);
    }

    const void* data() const { return data_; }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
    Release release_ = nullptr;
};

// A producer's column passed through as it stands (a kept column): its rows from `offset` on in
// `array`'s buffers. Exports mirror the producer's structures and share its buffers; `holder`
// keeps them alive until the last export is released.
struct PassedColumn {
    std::shared_ptr<const void> holder;
    const ArrowSchema* schema;
    const ArrowArray* array;
    std::int64_t offset;
};

struct Column {
    std::shared_ptr<const PassedColumn> passed;  // set for a kept column, whose other fields are its name,
                                                 // length and null count only
    std::string format;
    std::string name;
    std::int64_t length = 0;
    std::int64_t null_count = 0;
    std::vector<Buffer> buffers;
    std::vector<Column> children;
    std::shared_ptr<const Column> dictionary;  // a dictionary-encoded column's values
    bool nullable = true;
};

using Batch = std::shared_ptr<const Column>;

// A struct of `children` with no nulls of its own: a record batch's root, or parse_arrow's column.
inline Batch struct_batch(std::size_t length, std::vector<Column> children, bool nullable = true) {
    auto batch = std::make_shared<Column>();
    batch->format = "+s";
    batch->length = static_cast<std::int64_t>(length);
    batch->nullable = nullable;
    batch->buffers.emplace_back();
    batch->children = std::move(children);
    return batch;
}

// Arrow's int32 offsets (lists, strings) would pass 2^31 - 1. The typed table cuts its batch
// before the row that would; anywhere else the call fails with OverflowError.
class OffsetOverflow : public std::overflow_error {
public:
    using std::overflow_error::overflow_error;
};

// The largest int32 offset a batch holds: 2^31 - 1, lowered only by the tests' probe
// (offset_limit.hpp), which cuts batches at a size a test can build.
extern std::size_t max_int32_offset;

// An int32 offset, refused past its range.
inline std::int32_t int32_offset(std::size_t size) {
    if (size > max_int32_offset) [[unlikely]] {
        throw OffsetOverflow("an Arrow list or string column of one batch would exceed 2^31 - 1 elements or bytes");
    }
    return static_cast<std::int32_t>(size);
}

// The schema of `column` (a zero-row batch is the schema alone).
void export_schema(const Column& column, ArrowSchema* out);
// The batch's root column as an array sharing its buffers.
void export_array(const Batch& batch, ArrowArray* out);
// A stream of the batches, in order, all of the schema of `schema_of`.
void export_stream(Batch schema_of, std::vector<Batch> batches, ArrowArrayStream* out);

// Where a stream's batches come from, one at a time, as its consumer asks for them.
class BatchSource {
public:
    virtual ~BatchSource() = default;
    // The next batch, or nullptr at the end; false with `error` set when there is none to give.
    // The stream's errno: EINVAL for bad input, EIO for a producer that failed, ENOMEM.
    virtual bool next(Batch& batch, std::string& error, int& code) = 0;
};
void export_stream(Batch schema_of, std::unique_ptr<BatchSource> source, ArrowArrayStream* out);

}  // namespace velunda::arrow
