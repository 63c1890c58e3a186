#include "module/streamed_table.hpp"

#include <cerrno>
#include <functional>
#include <new>

#include "module/arrow_input.hpp"
#include "module/binding.hpp"

namespace velunda::binding {

bool StreamedTable::read_window(std::string& error, int& code) {
    std::shared_ptr<arrow::ImportedColumns> window = stream_->new_window();
    if (auto problem = stream_->read_window(*window, window_bytes_)) {
        error = column_problem_message(*problem, "column");
        code = problem->kind == arrow::ColumnProblem::Kind::stream_failed ? EIO : EINVAL;
        return false;
    }
    const std::size_t rows = window->rows();
    ended_ = window->columns().empty();
    if (ended_) stream_->release();  // done with the producer's stream: nothing more is read
    pending_.clear();
    next_pending_ = 0;
    // The consumer may call in holding the interpreter lock, from Python, or from a thread of
    // its own without it; holding it, the lock is let go while the workers decode, so that the
    // interpreter's other threads run meanwhile. Signals are the consumer's to see between
    // batches.
    bool decoded = false;
    if (Py_IsInitialized() != 0 && PyGILState_Check() != 0) {
        // An interpreter that begins to finalize stops the window: taking the lock back then ends
        // this thread, unless it is the finalizing one, which is told so by the failure.
        const std::function<bool()> keep_going = [] { return !interpreter_finalizing(); };
        const WithoutInterpreterLock unlocked;
        decoded = decode_(window, rows_read_, keep_going, pending_, error);
    } else {
        // Without the lock the window is decoded whole, finalizing or not. A failure would reach
        // a consumer that must take the lock to report it, and a Python one takes it by
        // PyGILState_Ensure, which crashes once the interpreter is gone; a batch sends it back
        // through PyEval_RestoreThread, which ends the thread cleanly.
        decoded = decode_(window, rows_read_, {}, pending_, error);
    }
    rows_read_ += rows;
    if (!decoded) code = EINVAL;
    return decoded;
}

bool StreamedTable::next(arrow::Batch& batch, std::string& error, int& code) {
    if (failure_code_ != 0) {
        error = failure_;
        code = failure_code_;
        return false;
    }
    try {
        while (next_pending_ == pending_.size() && !ended_) {
            std::string failure;
            int failure_code = 0;
            if (!read_window(failure, failure_code)) {
                failure_ = std::move(failure);
                failure_code_ = failure_code;
                pending_.clear();
                stream_->release();
                error = failure_;
                code = failure_code_;
                return false;
            }
        }
    } catch (const std::bad_alloc&) {
        failure_ = "out of memory";
        failure_code_ = code = ENOMEM;
        error = failure_;
        return false;
    }
    batch = next_pending_ < pending_.size() ? std::move(pending_[next_pending_++]) : nullptr;
    return true;
}

}  // namespace velunda::binding
