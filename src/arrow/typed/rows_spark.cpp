// The typed walker's tables in the spark flavor: a file of their own, so that the two flavors
// compile side by side.

#include "arrow/typed/columns.hpp"
#include "arrow/typed/table_rows.hpp"
#include "payload/family_list.hpp"

namespace velunda::arrow::typed {

std::unique_ptr<TableRows> spark_rows(const Layout& layout) {
    static constexpr auto tables = per_layout<detail::MakeRows<Flavor::spark>>();
    return tables[layout.index]();
}

std::span<const FieldEntry> spark_fields(const Layout& layout) {
    static constexpr auto tables = per_layout<detail::MakeFields<Flavor::spark>>();
    return tables[layout.index];
}

}  // namespace velunda::arrow::typed
