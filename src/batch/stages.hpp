#pragma once

// The one adapter from a row source to chunk stages: every output form (JSON text, typed
// columns) supplies only its slot (what one chunk decodes into, reused chunk after chunk) and
// its walk of a chunk's rows into that slot.
//
//     struct Form {
//         using Slot = ...;
//         Slot new_slot();
//         void decode(Slot& slot, const RowSource& source, const ChunkRows& rows);  // any thread
//         bool consume(Slot& slot);                                                // calling thread
//     };

#include <algorithm>
#include <atomic>
#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "batch/in_order.hpp"
#include "batch/rows.hpp"

namespace velunda::batch {

template <class Form>
concept ChunkForm = requires(Form& form, typename Form::Slot& slot, const RowSource& source, const ChunkRows& rows) {
    { form.new_slot() } -> std::same_as<typename Form::Slot>;
    form.decode(slot, source, rows);
    { form.consume(slot) } -> std::same_as<bool>;
};

template <ChunkForm Form>
class FormStages final : public ChunkStages {
public:
    FormStages(RowSource& source, Form& form, std::size_t slots, const std::function<bool()>& keep_going)
        : source_(source), form_(form), keep_going_(keep_going) {
        slots_.reserve(slots);
        for (std::size_t i = 0; i < slots; ++i) slots_.push_back({source.new_rows(), form.new_slot()});
    }

    Filled fill(std::size_t slot, bool may_wait, const std::atomic<bool>& stop) override {
        return source_.fill(*slots_[slot].rows, may_wait, stop);
    }
    void decode(std::size_t slot) override { form_.decode(slots_[slot].decoded, source_, *slots_[slot].rows); }
    bool consume(std::size_t slot) override { return form_.consume(slots_[slot].decoded); }
    bool keep_going() override { return !keep_going_ || keep_going_(); }
    std::size_t chunk_count_hint() const override { return source_.chunk_count_hint(); }

private:
    struct Slot {
        std::unique_ptr<ChunkRows> rows;
        typename Form::Slot decoded;
    };
    RowSource& source_;
    Form& form_;
    const std::function<bool()>& keep_going_;
    std::vector<Slot> slots_;
};

// Decodes every row of `source` through `form` on up to `threads` threads, as run_in_order.
template <ChunkForm Form>
bool decode_rows(RowSource& source, Form& form, unsigned threads, const std::function<bool()>& keep_going = {},
                 const ThreadStarter& start = {}) {
    const std::size_t slots = slots_for(std::max(threads, 1u));
    FormStages<Form> stages(source, form, slots, keep_going);
    return run_in_order(stages, slots, threads, start);
}

}  // namespace velunda::batch
