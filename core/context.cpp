#include "context.h"

namespace tessaron {

void SymbolTable::register_symbol(const Symbol& symbol) {
    auto file = symbols_by_file_.find(symbol.file);
    if (file == symbols_by_file_.end()) file = symbols_by_file_.emplace(symbol.file, Names{}).first;
    file->second.insert_or_assign(symbol.name, symbol.id);
    auto name = symbols_by_name_.find(symbol.name);
    if (name == symbols_by_name_.end())
        name = symbols_by_name_.emplace(symbol.name, std::vector<SymbolTableEntry>{}).first;
    name->second.push_back(SymbolTableEntry{symbol.id, symbol.name, symbol.file, std::string(display(symbol.kind)),
                                            symbol.language});
}

std::optional<std::string_view> SymbolTable::lookup_in_file(std::string_view file, std::string_view name) const {
    auto f = symbols_by_file_.find(file);
    if (f == symbols_by_file_.end()) return std::nullopt;
    auto n = f->second.find(name);
    if (n == f->second.end()) return std::nullopt;
    return std::string_view(n->second);
}

const std::vector<SymbolTableEntry>& SymbolTable::lookup_by_name(std::string_view name) const {
    static const std::vector<SymbolTableEntry> none;
    auto it = symbols_by_name_.find(name);
    return it == symbols_by_name_.end() ? none : it->second;
}

}  // namespace tessaron
