#include "context.h"

namespace tessaron {

namespace {

template <class Map>
std::uint32_t intern(Map& map, std::string_view text) {
    auto it = map.find(text);
    if (it == map.end()) it = map.emplace(std::string(text), static_cast<std::uint32_t>(map.size())).first;
    return it->second;
}

template <class Map>
std::optional<std::uint32_t> find_id(const Map& map, std::string_view text) {
    const auto it = map.find(text);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

}  // namespace

void SymbolTable::reserve(std::size_t symbols, std::size_t files) {
    file_ids_.reserve(files);
    name_ids_.reserve(symbols / 2);
    names_.reserve(symbols / 2);
    in_file_.reserve(symbols);
}

void SymbolTable::register_symbol(const Symbol& symbol) {
    // The parsing pass registers a file's symbols together: the last file is reused unhashed.
    if (file_ids_.empty() || last_file_ != symbol.file) {
        last_file_id_ = intern(file_ids_, symbol.file);
        last_file_ = symbol.file;
    }
    const SymbolFileId file = last_file_id_;
    const SymbolNameId name = intern(name_ids_, symbol.name);
    if (name == names_.size()) names_.emplace_back();
    Named& named = names_[name];
    const auto index = static_cast<std::uint32_t>(named.entries.size());
    if (index > 0 && named.entries.back().file_id != file) {
        for (std::uint32_t i = named.run_start; i < index; ++i) named.next_other[i] = index;
        named.run_start = index;
    }
    SymbolTableEntry entry{symbol.id, symbol.name, symbol.file, std::string(display(symbol.kind)),
                           symbol.language, file, name, serials_++};
    entry.member_function = symbol.member_function;
    // Offsets past what a parse can address are left out: such a range is never needed.
    if (symbol.byte_range && symbol.byte_range->first <= symbol.byte_range->second &&
        symbol.byte_range->second < UINT32_MAX) {
        entry.start_byte = static_cast<std::uint32_t>(symbol.byte_range->first);
        entry.end_byte = static_cast<std::uint32_t>(symbol.byte_range->second);
    }
    named.entries.push_back(std::move(entry));
    named.next_other.push_back(UINT32_MAX);
    in_file_.insert_or_assign(key(file, name), index);
}

std::optional<SymbolFileId> SymbolTable::file_id(std::string_view file) const { return find_id(file_ids_, file); }

std::optional<SymbolNameId> SymbolTable::name_id(std::string_view name) const { return find_id(name_ids_, name); }

const SymbolTableEntry* SymbolTable::in_file(SymbolFileId file, SymbolNameId name) const {
    const auto it = in_file_.find(key(file, name));
    return it == in_file_.end() ? nullptr : &names_[name].entries[it->second];
}

std::size_t SymbolTable::skip_file(SymbolNameId name, std::size_t index, SymbolFileId file) const {
    const Named& named = names_[name];
    while (index < named.entries.size() && named.entries[index].file_id == file) {
        const std::uint32_t next = named.next_other[index];
        index = next == UINT32_MAX ? named.entries.size() : next;
    }
    return index;
}

std::optional<std::string_view> SymbolTable::lookup_in_file(std::string_view file, std::string_view name) const {
    const auto f = file_id(file);
    const auto n = name_id(name);
    if (!f || !n) return std::nullopt;
    const SymbolTableEntry* entry = in_file(*f, *n);
    if (!entry) return std::nullopt;
    return std::string_view(entry->id);
}

const std::vector<SymbolTableEntry>& SymbolTable::lookup_by_name(std::string_view name) const {
    static const std::vector<SymbolTableEntry> none;
    const auto n = name_id(name);
    return n ? names_[*n].entries : none;
}

}  // namespace tessaron
