/*
 * Implements two lookup structures for symbols. PairIndex is an open-addressing hash map from
 * 64-bit keys to 32-bit values, with linear probing. SymbolTable interns symbol names and gives
 * each name one vector of entries, and it copies their text into arena blocks. register_symbol is
 * the only write path: it assigns file and name ids, appends the entry to its name's vector, links
 * runs of entries from one file, and records the entry's position in in_file_ under a (file, name)
 * key. Readers go from strings to ids through file_id and name_id, and from ids to entries through
 * in_file, lookup_by_name and skip_file.
 */
#include "context.h"

#include <algorithm>
#include <utility>

namespace tessaron {

namespace {

template <class Map>
std::optional<std::uint32_t> find_id(const Map& map, std::string_view text) {
    const auto it = map.find(text);
    if (it == map.end()) return std::nullopt;
    return it->second;
}

}  // namespace

void PairIndex::reserve(std::size_t keys) {
    // Picks the smallest power of two, starting at 16, that keeps the table at most half full. For
    // example, 20 keys gives 16, then 32, then 64, because 32 < 40. It never shrinks, and the
    // power of two keeps slot_of's mask valid.
    std::size_t capacity = 16;
    while (capacity < 2 * keys) capacity *= 2;
    if (capacity > slots_.size()) grow(capacity);
}

// Mixes the key, then probes forward from that slot and returns the slot holding the key or the
// first empty one. The loop needs a non-empty power-of-two table with at least one empty slot,
// which the half-full growth rule keeps.
std::size_t PairIndex::slot_of(std::uint64_t key) const {
    std::uint64_t h = key;  // the 64-bit finalizer of MurmurHash3
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = static_cast<std::size_t>(h) & mask;
    while (slots_[slot].first != kEmpty && slots_[slot].first != key) slot = (slot + 1) & mask;
    return slot;
}

void PairIndex::grow(std::size_t capacity) {
    // Swaps in a fresh table of empty slots and places every occupied old entry anew. size_ is
    // unchanged because the count of keys stays the same.
    std::vector<std::pair<std::uint64_t, std::uint32_t>> old =
        std::exchange(slots_, std::vector<std::pair<std::uint64_t, std::uint32_t>>(capacity, {kEmpty, 0}));
    for (const auto& entry : old)
        if (entry.first != kEmpty) slots_[slot_of(entry.first)] = entry;
}

void PairIndex::insert_or_assign(std::uint64_t key, std::uint32_t value) {
    // Grows before probing once the table would pass half full. With 16 slots the 8th key fits
    // (2*8 = 16), and a 9th doubles the table to 32. An empty table starts at 16 slots.
    // Reassigning a key already present can still trigger growth.
    if (2 * (size_ + 1) > slots_.size()) grow(slots_.empty() ? 16 : 2 * slots_.size());
    auto& entry = slots_[slot_of(key)];
    // size_ counts only new keys; an existing key just gets its value replaced.
    if (entry.first == kEmpty) ++size_;
    entry = {key, value};
}

const std::uint32_t* PairIndex::find(std::uint64_t key) const {
    // An empty table has no mask to probe with, so it answers null before calling slot_of.
    if (slots_.empty()) return nullptr;
    const auto& entry = slots_[slot_of(key)];
    return entry.first == kEmpty ? nullptr : &entry.second;
}

void SymbolTable::reserve(std::size_t symbols, std::size_t files) {
    file_ids_.reserve(files);
    // Plans for half as many distinct names as symbols and grows the name index until that many no
    // longer crowd it.
    names_.reserve(symbols / 2);
    while (name_index_.crowded(symbols / 2)) grow_names();
    in_file_.reserve(symbols);
}

std::string_view SymbolTable::keep(std::string_view text) {
    // Copies the text into the current block. When the text does not fit, a new block of 256 KiB,
    // or of the text's size if larger, is started and the rest of the old block goes unused. For
    // example, with 100 bytes left, a 300-byte text opens a new 256 KiB block. Blocks never move,
    // so earlier views stay valid.
    constexpr std::size_t kBlockBytes = std::size_t{256} << 10;
    if (text.size() > text_left_) {
        const std::size_t size = std::max(kBlockBytes, text.size());
        text_blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
        text_free_ = text_blocks_.back().get();
        text_left_ = size;
    }
    char* copy = text_free_;
    std::copy(text.begin(), text.end(), copy);
    text_free_ += text.size();
    text_left_ -= text.size();
    return {copy, text.size()};
}

// hash must equal std::hash<std::string_view> of symbol.name, because name_id looks names up with
// that hash; any other value makes the name unfindable.
void SymbolTable::register_symbol(const Symbol& symbol, const std::size_t hash) {
    // The parsing pass registers a file's symbols together: the last file is reused unhashed.
    if (file_ids_.empty() || last_file_ != symbol.file) {
        // A file not seen before gets the next id, equal to the current count of files; a known
        // file keeps its id.
        const auto it = file_ids_.try_emplace(symbol.file, static_cast<SymbolFileId>(file_ids_.size())).first;
        last_file_id_ = it->second;
        last_file_ = it->first;
    }
    const SymbolFileId file = last_file_id_;
    if (name_index_.empty()) grow_names();
    const std::size_t slot = name_slot(symbol.name, hash);
    SymbolNameId name = 0;
    if (name_index_.holds(slot)) {
        name = name_index_.number(slot);
    } else {
        name = static_cast<SymbolNameId>(names_.size());
        Named& added = names_.emplace_back();
        added.text = keep(symbol.name);
        added.hash = hash;
        if (name_index_.crowded(names_.size())) grow_names();  // places the new name too
        else name_index_.put(slot, name);
    }
    // Languages are interned in a set, and last_language_ caches the most recent one, so
    // consecutive symbols of one language skip the set lookup.
    if (symbol.language && (!last_language_ || *last_language_ != *symbol.language))
        last_language_ = *languages_.insert(*symbol.language).first;
    Named& named = names_[name];
    const auto index = static_cast<std::uint32_t>(named.entries.size());
    // Each name's entries from one file form a consecutive run. When the file changes, every entry
    // of the finished run points to the start of the new run. For files A, A, B, adding B at index
    // 2 sets next_other = 2 on entries 0 and 1 and moves run_start to 2.
    if (index > 0 && named.entries.back().file_id != file) {
        for (std::uint32_t i = named.run_start; i < index; ++i) named.entries[i].next_other = index;
        named.run_start = index;
    }
    SymbolTableEntry entry{keep(symbol.id), named.text, last_file_, display(symbol.kind),
                           symbol.language ? last_language_ : std::nullopt, file, name, serials_++};
    entry.member_function = symbol.member_function;
    // Offsets past what a parse can address are left out: such a range is never needed.
    if (symbol.byte_range && symbol.byte_range->first <= symbol.byte_range->second &&
        symbol.byte_range->second < UINT32_MAX) {
        entry.start_byte = static_cast<std::uint32_t>(symbol.byte_range->first);
        entry.end_byte = static_cast<std::uint32_t>(symbol.byte_range->second);
    }
    named.entries.push_back(entry);
    // The key combines file and name, so a later symbol with the same name in the same file
    // overwrites the earlier position, and in_file returns the last one registered.
    in_file_.insert_or_assign(key(file, name), index);
}

std::optional<SymbolFileId> SymbolTable::file_id(std::string_view file) const { return find_id(file_ids_, file); }

std::optional<SymbolNameId> SymbolTable::name_id(std::string_view name) const {
    if (name_index_.empty()) return std::nullopt;
    // The hash here must match what register_symbol was given, or names it stored are missed.
    const std::size_t slot = name_slot(name, std::hash<std::string_view>{}(name));
    if (!name_index_.holds(slot)) return std::nullopt;
    return name_index_.number(slot);
}

std::size_t SymbolTable::name_slot(std::string_view name, std::size_t hash) const {
    return name_index_.find(hash, [&](std::uint32_t n) { return names_[n].hash == hash && names_[n].text == name; });
}

void SymbolTable::grow_names() {
    name_index_.grow(names_.size(), [&](std::size_t n) { return names_[n].hash; });
}

const SymbolTableEntry* SymbolTable::in_file(SymbolFileId file, SymbolNameId name) const {
    const std::uint32_t* index = in_file_.find(key(file, name));
    return index ? &names_[name].entries[*index] : nullptr;
}

// Jumps run by run over entries of `file` and returns the first index of another file, or the size
// when none is left. In the A, A, B example, skip_file(name, 0, A) follows next_other to 2, where
// the file is B, and returns 2. UINT32_MAX in next_other means end.
std::size_t SymbolTable::skip_file(SymbolNameId name, std::size_t index, SymbolFileId file) const {
    const Named& named = names_[name];
    while (index < named.entries.size() && named.entries[index].file_id == file) {
        const std::uint32_t next = named.entries[index].next_other;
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
    // An unknown name gets a shared static empty vector, so the returned reference is always
    // valid.
    static const std::vector<SymbolTableEntry> none;
    const auto n = name_id(name);
    return n ? names_[*n].entries : none;
}

}  // namespace tessaron
