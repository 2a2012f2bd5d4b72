// The result document as Python objects, built straight from the records.

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bindings.h"
#include "memory.h"
#include "text.h"

namespace tessaron::py {

namespace {

// A new reference that is dropped unless released.
class Ref {
public:
    explicit Ref(PyObject* object = nullptr) : object_(object) {}
    ~Ref() { Py_XDECREF(object_); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    PyObject* get() const { return object_; }
    PyObject* release() { return std::exchange(object_, nullptr); }
    void reset(PyObject* object) {
        Py_XDECREF(object_);
        object_ = object;
    }
    explicit operator bool() const { return object_ != nullptr; }

private:
    PyObject* object_;
};

// A new list of convert(item) for each item; null (error set) when a conversion fails.
template <class Items, class Convert>
PyObject* list_of(const Items& items, Convert&& convert) {
    Ref list(PyList_New(static_cast<Py_ssize_t>(items.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < items.size(); ++i) {
        PyObject* item = convert(items[i]);
        if (!item) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
}

// A text as the JSON text carries it: bytes that are not UTF-8 become U+FFFD
// (one per maximal invalid sequence), exactly as the JSON writer replaces them.
PyObject* text_value(std::string_view text) {
    PyObject* value = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
    if (value || !PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) return value;
    PyErr_Clear();
    const std::string repaired = to_text_lossy(text);
    return PyUnicode_DecodeUTF8(repaired.data(), static_cast<Py_ssize_t>(repaired.size()), nullptr);
}

// A number as json.loads reads the shortest text written for it: the same
// double; a value that is not finite is written as null.
PyObject* number_value(double value) {
    if (!std::isfinite(value)) return Py_NewRef(Py_None);
    return PyFloat_FromDouble(value);
}

// Builds the objects; keeps one object per distinct key and reuses the object
// made for the previous value of a field when the value repeats (file names,
// kinds, tiers), which json.loads would have made as equal separate strings.
class Builder {
public:
    explicit Builder(Reclaimer* reclaimer = nullptr)
        : reclaimer_(reclaimer), last_yield_(Clock::now()), last_signal_check_(last_yield_) {}

    // Where converted records are freed (null: on this thread).
    Reclaimer* reclaimer() const { return reclaimer_; }

    // A reused text object for `slot` when `text` equals its last value.
    PyObject* repeated_text(Ref& slot_object, std::string& slot_text, std::string_view text) {
        if (slot_object && slot_text == text) return Py_NewRef(slot_object.get());
        PyObject* value = text_value(text);
        if (!value) return nullptr;
        slot_object.reset(Py_NewRef(value));
        slot_text.assign(text);
        return value;
    }

    PyObject* key(const char* name) {
        PyObject* k = PyUnicode_InternFromString(name);
        if (k) keys_.push_back(k);
        return k;
    }

    // Lets other Python threads run now and then, and runs signal handlers
    // (a KeyboardInterrupt ends the conversion). False with an error set.
    bool breathe() {
        if (++count_ % 512 != 0) return true;
        const auto now = Clock::now();
        if (now - last_yield_ >= std::chrono::milliseconds(5)) {
            Py_BEGIN_ALLOW_THREADS
            Py_END_ALLOW_THREADS
            last_yield_ = Clock::now();
        }
        if (now - last_signal_check_ >= std::chrono::milliseconds(50)) {
            last_signal_check_ = now;
            if (PyErr_CheckSignals() < 0) return false;
        }
        return true;
    }

    ~Builder() {
        for (PyObject* k : keys_) Py_DECREF(k);
    }

private:
    using Clock = std::chrono::steady_clock;
    Reclaimer* reclaimer_;
    std::vector<PyObject*> keys_;
    std::uint64_t count_ = 0;
    Clock::time_point last_yield_;
    Clock::time_point last_signal_check_;
};

// Pauses the cyclic garbage collector while it lives: a conversion makes hundreds of thousands of
// objects that all stay alive, and the collector would scan the growing heap (and the previous
// documents a caller keeps) again and again.
class CollectorPaused {
public:
    CollectorPaused() : was_enabled_(PyGC_Disable() > 0) {}
    ~CollectorPaused() {
        if (was_enabled_) PyGC_Enable();
    }
    CollectorPaused(const CollectorPaused&) = delete;
    CollectorPaused& operator=(const CollectorPaused&) = delete;

private:
    bool was_enabled_;
};

// A list that holds texts (and None) only: it can be in no reference cycle, so the cyclic
// collector is told not to visit it. The collections after a conversion would otherwise walk
// every item of the columns (millions of references) once more, and a map that keeps them, at
// each full collection.
PyObject* untracked(PyObject* list) {
    if (list) PyObject_GC_UnTrack(list);
    return list;
}

// The symbol id objects, so that the calls, community members and process steps that name a
// symbol share its id object instead of holding equal copies (json.loads would make copies; they
// compare equal, and take less memory shared), and each symbol's position in the document's list.
// A document built from the graph says where its sections name a symbol; for one that does not, the
// ids are found by their text, through a table made when first needed (its keys view the objects'
// UTF-8 text, their own buffer for ASCII ids).
class SymbolIds {
public:
    explicit SymbolIds(const ResultDocument& doc)
        : known_(doc.positions.given && doc.positions.call_from.size() == doc.calls.size() &&
                 doc.positions.call_to.size() == doc.calls.size() &&
                 doc.positions.members.size() == doc.communities.size() &&
                 doc.positions.steps.size() == doc.processes.size()) {
        objects_.reserve(doc.symbols.size());
    }
    // Whether the document gives the positions (see SymbolPositions).
    bool positions_known() const { return known_; }
    // Records the id of the next symbol (borrowed: it lives in the result being built).
    void add(PyObject* id) { objects_.push_back(id); }
    // Whether every symbol added has an id of its own (always so in a graph's document); false
    // with an error set when an id's text cannot be had.
    bool unique(bool& failed) {
        failed = false;
        if (known_) return true;
        failed = !index();
        return !failed && by_text_.size() == objects_.size();
    }
    bool holds(std::uint32_t position) const { return position < objects_.size(); }
    // A new reference: the id object of the symbol at `position`, when there is one.
    PyObject* at(std::uint32_t position) const {
        return position < objects_.size() ? Py_NewRef(objects_[position]) : nullptr;
    }
    // A new reference: the object of the symbol at `position` when known, else that of the symbol
    // with this id, or a new text.
    PyObject* text(std::string_view id, std::uint32_t position = kNoSymbol) {
        if (position < objects_.size()) return Py_NewRef(objects_[position]);
        if (!index()) return nullptr;
        const auto it = by_text_.find(id);
        return it != by_text_.end() ? Py_NewRef(objects_[it->second]) : text_value(id);
    }
    // The id object of one of `positions` whose text is `id`; else, when the document gives the
    // positions, a new text (the other ids are not looked up by text), or as `text` finds it.
    PyObject* text_among(std::string_view id, const std::vector<std::uint32_t>& positions) {
        for (const std::uint32_t p : positions) {
            if (p >= objects_.size()) continue;
            Py_ssize_t size = 0;
            const char* utf8 = PyUnicode_AsUTF8AndSize(objects_[p], &size);
            if (!utf8) return nullptr;
            if (std::string_view(utf8, static_cast<std::size_t>(size)) == id) return Py_NewRef(objects_[p]);
        }
        return known_ ? text_value(id) : text(id);
    }
    PyObject* list(const std::vector<std::string>& ids) {
        return list_of(ids, [this](const std::string& id) { return text(id); });
    }
    // The list of the id objects at `positions`; null without an error when one is not a symbol.
    PyObject* list(const std::vector<std::uint32_t>& positions) const {
        return list_of(positions, [this](std::uint32_t p) { return at(p); });
    }
    // The position of the symbol with this id (the first, when ids repeat).
    // Nothing when there is none, or (with an error set) when the ids' texts cannot be had.
    std::optional<std::int64_t> position(std::string_view id) {
        if (!index()) return std::nullopt;
        const auto it = by_text_.find(id);
        if (it == by_text_.end()) return std::nullopt;
        return static_cast<std::int64_t>(it->second);
    }

private:
    // Makes the table by text (once); false, with an error set, when a text cannot be had.
    bool index() {
        if (indexed_ == 0) by_text_.reserve(objects_.size());
        for (; indexed_ < objects_.size(); ++indexed_) {
            Py_ssize_t size = 0;
            const char* text = PyUnicode_AsUTF8AndSize(objects_[indexed_], &size);
            if (!text) return false;
            by_text_.try_emplace(std::string_view(text, static_cast<std::size_t>(size)), indexed_);
        }
        return true;
    }

    bool known_;
    std::vector<PyObject*> objects_;  // borrowed
    std::unordered_map<std::string_view, std::size_t> by_text_;
    std::size_t indexed_ = 0;
};

// A field whose values often repeat from one record to the next.
struct RepeatSlot {
    Ref object;
    std::string text;
};

// One text object per distinct value of a field, whatever the order the values come in.
class TextTable {
public:
    TextTable() = default;
    TextTable(const TextTable&) = delete;
    TextTable& operator=(const TextTable&) = delete;
    ~TextTable() {
        for (auto& [text, object] : objects_) Py_DECREF(object);
    }
    // A new reference to the object for `text`; null (error set) when it cannot be made.
    PyObject* get(std::string_view text) {
        if (last_ && last_text_ == text) return Py_NewRef(last_);  // values often come in runs
        const auto it = objects_.find(text);
        PyObject* value = nullptr;
        if (it != objects_.end()) {
            value = it->second;
            last_text_ = it->first;
        } else {
            value = text_value(text);
            if (!value) return nullptr;
            last_text_ = objects_.emplace(std::string(text), value).first->first;
        }
        last_ = value;
        return Py_NewRef(value);
    }
    // The object for a text that may be absent (None then).
    PyObject* get_optional(const std::optional<std::string>& text) {
        return text ? get(std::string_view(*text)) : Py_NewRef(Py_None);
    }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, PyObject*, Hash, std::equal_to<>> objects_;  // owns the objects
    PyObject* last_ = nullptr;   // the object last given
    std::string_view last_text_;  // its text, a key of objects_ (keys stay in place)
};

// The bytes of a vector of numbers, in native byte order.
template <class T>
PyObject* native_bytes(const std::vector<T>& values) {
    return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(values.data()),
                                     static_cast<Py_ssize_t>(values.size() * sizeof(T)));
}

// Sets dict[key] = value, stealing `value`; false (error set) when value is null or the set fails.
bool put(PyObject* dict, PyObject* key, PyObject* value) {
    if (!value) return false;
    const int rc = PyDict_SetItem(dict, key, value);
    Py_DECREF(value);
    return rc == 0;
}

PyObject* json_value(const JsonValue& value);

PyObject* json_object(const JsonObject& object) {
    Ref dict(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [name, member] : object) {
        Ref key(text_value(name));
        if (!key || !put(dict.get(), key.get(), json_value(member))) return nullptr;
    }
    return dict.release();
}

PyObject* json_value(const JsonValue& value) {
    return std::visit(
        [](const auto& v) -> PyObject* {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) return Py_NewRef(Py_None);
            else if constexpr (std::is_same_v<T, bool>) return PyBool_FromLong(v);
            else if constexpr (std::is_same_v<T, std::uint64_t>) return PyLong_FromUnsignedLongLong(v);
            else if constexpr (std::is_same_v<T, std::int64_t>) return PyLong_FromLongLong(v);
            else if constexpr (std::is_same_v<T, double>) return number_value(v);
            else if constexpr (std::is_same_v<T, std::string>) return text_value(v);
            else if constexpr (std::is_same_v<T, JsonArray>) return list_of(v, json_value);
            else return json_object(v);
        },
        value.value);
}

// Frees records once converted: with a reclaimer, the whole section on its threads once converted
// (the conversion neither waits for the freeing nor allocates for it; the document's peak comes
// before, while the graph is read back), else one by one here as they are converted.
template <class T>
class ConvertedRecords {
public:
    explicit ConvertedRecords(Reclaimer* reclaimer) : reclaimer_(reclaimer) {}

    void done(T& record) {
        if (!reclaimer_) record = T{};
    }
    void finish(std::vector<T>& records) { free_section(records, reclaimer_, /*small_too=*/true); }

private:
    Reclaimer* reclaimer_;
};

// Converts `records` into a list of dicts, one record at a time, freeing each
// record once converted and the vector at the end.
template <class T, class F>
PyObject* record_list(Builder& builder, std::vector<T>& records, F&& convert) {
    Ref list(PyList_New(static_cast<Py_ssize_t>(records.size())));
    if (!list) return nullptr;
    ConvertedRecords<T> converted(builder.reclaimer());
    for (std::size_t i = 0; i < records.size(); ++i) {
        Ref dict(PyDict_New());
        if (!dict || !convert(dict.get(), records[i])) return nullptr;
        converted.done(records[i]);
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), dict.release());
        if (!builder.breathe()) return nullptr;
    }
    converted.finish(records);  // so that the objects built next do not add to the peak
    return list.release();
}

}  // namespace

namespace {

// The calls by field (see `call_columns` of analyze): null without an error when an end of a call
// is not one of the document's symbols.
PyObject* call_columns(Builder& b, std::vector<CallEdge>& calls, SymbolIds& ids, const SymbolPositions& positions) {
    const std::size_t n = calls.size();
    std::vector<std::int64_t> from(n), to(n), lines(n);
    std::vector<double> confidence(n);
    const bool known = ids.positions_known();
    for (std::size_t i = 0; i < n; ++i) {
        if (known) {
            const std::uint32_t a = positions.call_from[i], z = positions.call_to[i];
            if (!ids.holds(a) || !ids.holds(z)) return nullptr;
            from[i] = a;
            to[i] = z;
        } else {
            const auto a = ids.position(calls[i].from);
            const auto z = ids.position(calls[i].to);
            if (!a || !z) return nullptr;
            from[i] = *a;
            to[i] = *z;
        }
        lines[i] = static_cast<std::int64_t>(calls[i].line);
        confidence[i] = calls[i].confidence;
    }
    Ref tiers(PyList_New(static_cast<Py_ssize_t>(n)));
    Ref reasons(PyList_New(static_cast<Py_ssize_t>(n)));
    if (!tiers || !reasons) return nullptr;
    TextTable tier, reason;  // few distinct values, in any order
    for (std::size_t i = 0; i < n; ++i) {
        PyObject* t = tier.get(calls[i].tier);
        if (!t) return nullptr;
        PyList_SET_ITEM(tiers.get(), static_cast<Py_ssize_t>(i), t);
        PyObject* r = reason.get(calls[i].reason);
        if (!r) return nullptr;
        PyList_SET_ITEM(reasons.get(), static_cast<Py_ssize_t>(i), r);
    }
    PyObject *k_from = b.key("from"), *k_to = b.key("to"), *k_confidence = b.key("confidence"),
             *k_line = b.key("line"), *k_tier = b.key("tier"), *k_reason = b.key("reason");
    if (!k_from || !k_to || !k_confidence || !k_line || !k_tier || !k_reason) return nullptr;
    Ref columns(PyDict_New());
    if (!columns || !put(columns.get(), k_from, native_bytes(from)) || !put(columns.get(), k_to, native_bytes(to)) ||
        !put(columns.get(), k_confidence, native_bytes(confidence)) ||
        !put(columns.get(), k_line, native_bytes(lines)) ||
        !put(columns.get(), k_tier, untracked(tiers.release())) ||
        !put(columns.get(), k_reason, untracked(reasons.release())))
        return nullptr;
    free_section(calls, b.reclaimer());
    return columns.release();
}

// The file imports by field (see `import_columns` of analyze): files are one object per path.
PyObject* file_import_columns(Builder& b, std::vector<FileImport>& imports) {
    const auto n = static_cast<Py_ssize_t>(imports.size());
    Ref from(PyList_New(n)), to(PyList_New(n)), statement(PyList_New(n));
    if (!from || !to || !statement) return nullptr;
    TextTable files;
    ConvertedRecords<FileImport> converted(b.reclaimer());
    for (Py_ssize_t i = 0; i < n; ++i) {
        FileImport& record = imports[static_cast<std::size_t>(i)];
        PyObject* a = files.get(record.from);
        if (!a) return nullptr;
        PyList_SET_ITEM(from.get(), i, a);
        PyObject* z = files.get(record.to);
        if (!z) return nullptr;
        PyList_SET_ITEM(to.get(), i, z);
        PyObject* text = text_value(record.statement);
        if (!text) return nullptr;
        PyList_SET_ITEM(statement.get(), i, text);
        converted.done(record);
        if (!b.breathe()) return nullptr;
    }
    converted.finish(imports);
    PyObject *k_from = b.key("from"), *k_to = b.key("to"), *k_statement = b.key("statement");
    Ref columns(PyDict_New());
    if (!k_from || !k_to || !k_statement || !columns || !put(columns.get(), k_from, untracked(from.release())) ||
        !put(columns.get(), k_to, untracked(to.release())) ||
        !put(columns.get(), k_statement, untracked(statement.release())))
        return nullptr;
    return columns.release();
}

// The community of each symbol by its position: the number of the first community that lists it
// as a member, -1 for none.
std::vector<std::int64_t> community_of(std::size_t symbols, const std::vector<std::vector<std::uint32_t>>& members) {
    std::vector<std::int64_t> community(symbols, -1);
    for (std::size_t c = 0; c < members.size(); ++c)
        for (const std::uint32_t p : members[c])
            if (p < symbols && community[p] < 0) community[p] = static_cast<std::int64_t>(c);
    return community;
}

// The symbols by field (see `symbol_columns` of analyze), each id recorded in `ids`. Kinds, files,
// visibilities, parents and languages are one object per value. Where the document gives the
// communities' members by position, also each symbol's community (see `community_of`).
PyObject* symbol_columns(Builder& b, std::vector<SymbolNode>& symbols, SymbolIds& ids,
                         const SymbolPositions& positions) {
    const auto n = static_cast<Py_ssize_t>(symbols.size());
    constexpr int kTexts = 7;  // id, name, type, file, visibility, parent, language
    Ref texts[kTexts];
    for (Ref& column : texts) {
        column.reset(PyList_New(n));
        if (!column) return nullptr;
    }
    std::vector<std::int64_t> lines(symbols.size());
    std::vector<std::uint8_t> exported(symbols.size());
    // Names are one object each: finding the repeats costs more than their room.
    TextTable types, files, visibilities, parents, languages;
    ConvertedRecords<SymbolNode> converted(b.reclaimer());
    for (Py_ssize_t i = 0; i < n; ++i) {
        SymbolNode& s = symbols[static_cast<std::size_t>(i)];
        PyObject* id = text_value(s.id);
        if (!id) return nullptr;
        PyList_SET_ITEM(texts[0].get(), i, id);
        ids.add(id);
        const auto set = [&](int column, PyObject* value) {
            if (value) PyList_SET_ITEM(texts[column].get(), i, value);
            return value != nullptr;
        };
        if (!set(1, text_value(s.name)) || !set(2, types.get(s.type)) || !set(3, files.get(s.file)) ||
            !set(4, visibilities.get(s.visibility)) || !set(5, parents.get_optional(s.parent)) ||
            !set(6, languages.get_optional(s.language)))
            return nullptr;
        lines[static_cast<std::size_t>(i)] = static_cast<std::int64_t>(s.line);
        exported[static_cast<std::size_t>(i)] = s.exported ? 1 : 0;
        converted.done(s);
        if (!b.breathe()) return nullptr;
    }
    converted.finish(symbols);
    const char* text_keys[kTexts] = {"id", "name", "type", "file", "visibility", "parent", "language"};
    Ref columns(PyDict_New());
    if (!columns) return nullptr;
    for (int c = 0; c < kTexts; ++c) {
        PyObject* key = b.key(text_keys[c]);
        if (!key || !put(columns.get(), key, untracked(texts[c].release()))) return nullptr;
    }
    PyObject *k_line = b.key("line"), *k_exported = b.key("exported");
    if (!k_line || !k_exported || !put(columns.get(), k_line, native_bytes(lines)) ||
        !put(columns.get(), k_exported, native_bytes(exported)))
        return nullptr;
    if (ids.positions_known()) {
        PyObject* k_community = b.key("community");
        if (!k_community ||
            !put(columns.get(), k_community, native_bytes(community_of(lines.size(), positions.members))))
            return nullptr;
    }
    return columns.release();
}

}  // namespace

PyObject* document_to_dict(ResultDocument& doc, DictForm form, Reclaimer* reclaimer) {
    const bool columns = form.call_columns, symbols_by_field = form.symbol_columns;
    const CollectorPaused paused;
    Builder b(reclaimer);
    // Keys, made once.
    PyObject *k_version = b.key("version"), *k_metadata = b.key("metadata"), *k_stats = b.key("stats"),
             *k_structure = b.key("structure"), *k_files = b.key("files"), *k_folders = b.key("folders"),
             *k_symbols = b.key("symbols"), *k_imports = b.key("imports"), *k_calls = b.key("calls"),
             *k_communities = b.key("communities"), *k_processes = b.key("processes"), *k_path = b.key("path"),
             *k_language = b.key("language"), *k_size = b.key("size"), *k_lines = b.key("lines"),
             *k_file_count = b.key("file_count"), *k_id = b.key("id"), *k_name = b.key("name"),
             *k_type = b.key("type"), *k_file = b.key("file"), *k_line = b.key("line"),
             *k_visibility = b.key("visibility"), *k_exported = b.key("exported"), *k_parent = b.key("parent"),
             *k_file_imports = b.key("file_imports"), *k_project_references = b.key("project_references"),
             *k_package_references = b.key("package_references"), *k_from = b.key("from"), *k_to = b.key("to"),
             *k_statement = b.key("statement"), *k_project = b.key("project"), *k_package = b.key("package"),
             *k_confidence = b.key("confidence"), *k_tier = b.key("tier"), *k_reason = b.key("reason"),
             *k_label = b.key("label"), *k_members = b.key("members"), *k_cohesion = b.key("cohesion"),
             *k_primary_language = b.key("primary_language"), *k_entry = b.key("entry"),
             *k_terminal = b.key("terminal"), *k_steps = b.key("steps"),
             *k_total_confidence = b.key("total_confidence");
    if (PyErr_Occurred()) return nullptr;

    Ref top(PyDict_New());
    if (!top || !put(top.get(), k_version, text_value(doc.version)) ||
        !put(top.get(), k_metadata, json_object(doc.metadata)) || !put(top.get(), k_stats, json_object(doc.stats)))
        return nullptr;
    JsonObject().swap(doc.metadata);
    JsonObject().swap(doc.stats);

    {
        Ref structure(PyDict_New());
        if (!structure) return nullptr;
        RepeatSlot language;
        PyObject* files = record_list(b, doc.files, [&](PyObject* d, FileNode& f) {
            return put(d, k_path, text_value(f.path)) &&
                   put(d, k_language,
                       f.language ? b.repeated_text(language.object, language.text, *f.language)
                                  : Py_NewRef(Py_None)) &&
                   put(d, k_size, PyLong_FromUnsignedLongLong(f.size)) &&
                   put(d, k_lines, PyLong_FromUnsignedLongLong(f.lines));
        });
        if (!put(structure.get(), k_files, files)) return nullptr;
        PyObject* folders = record_list(b, doc.folders, [&](PyObject* d, FolderNode& f) {
            return put(d, k_path, text_value(f.path)) &&
                   put(d, k_file_count, PyLong_FromUnsignedLongLong(f.file_count));
        });
        if (!put(structure.get(), k_folders, folders) || !put(top.get(), k_structure, structure.release()))
            return nullptr;
    }

    SymbolIds ids(doc);
    if (symbols_by_field) {
        PyObject* k_symbol_columns = b.key("symbol_columns");
        if (!k_symbol_columns || !put(top.get(), k_symbols, PyList_New(0)) ||
            !put(top.get(), k_symbol_columns, symbol_columns(b, doc.symbols, ids, doc.positions)))
            return nullptr;
    } else {
        RepeatSlot type, file, visibility, language, parent;
        PyObject* symbols = record_list(b, doc.symbols, [&](PyObject* d, SymbolNode& s) {
            PyObject* id = text_value(s.id);
            if (id) ids.add(id);
            return put(d, k_id, id) && put(d, k_name, text_value(s.name)) &&
                   put(d, k_type, b.repeated_text(type.object, type.text, s.type)) &&
                   put(d, k_file, b.repeated_text(file.object, file.text, s.file)) &&
                   put(d, k_line, PyLong_FromUnsignedLongLong(s.line)) &&
                   put(d, k_visibility, b.repeated_text(visibility.object, visibility.text, s.visibility)) &&
                   put(d, k_exported, PyBool_FromLong(s.exported)) &&
                   put(d, k_parent,
                       s.parent ? b.repeated_text(parent.object, parent.text, *s.parent) : Py_NewRef(Py_None)) &&
                   put(d, k_language,
                       s.language ? b.repeated_text(language.object, language.text, *s.language)
                                  : Py_NewRef(Py_None));
        });
        if (!put(top.get(), k_symbols, symbols)) return nullptr;
    }

    {
        Ref imports(PyDict_New());
        if (!imports) return nullptr;
        if (form.import_columns) {
            PyObject* k_columns = b.key("file_import_columns");
            if (!k_columns || !put(imports.get(), k_file_imports, PyList_New(0)) ||
                !put(imports.get(), k_columns, file_import_columns(b, doc.file_imports)))
                return nullptr;
        } else {
            RepeatSlot from;
            PyObject* file_imports = record_list(b, doc.file_imports, [&](PyObject* d, FileImport& i) {
                return put(d, k_from, b.repeated_text(from.object, from.text, i.from)) &&
                       put(d, k_to, text_value(i.to)) && put(d, k_statement, text_value(i.statement));
            });
            if (!put(imports.get(), k_file_imports, file_imports)) return nullptr;
        }
        PyObject* projects = record_list(b, doc.project_references, [&](PyObject* d, ProjectReference& r) {
            return put(d, k_from, text_value(r.from)) && put(d, k_to, text_value(r.to)) &&
                   put(d, k_type, text_value(r.type));
        });
        if (!put(imports.get(), k_project_references, projects)) return nullptr;
        PyObject* packages = record_list(b, doc.package_references, [&](PyObject* d, PackageReference& r) {
            return put(d, k_project, text_value(r.project)) && put(d, k_package, text_value(r.package)) &&
                   put(d, k_version, text_value(r.version));
        });
        if (!put(imports.get(), k_package_references, packages) || !put(top.get(), k_imports, imports.release()))
            return nullptr;
    }

    bool calls_by_field = false;
    bool failed = false;
    if (columns && ids.unique(failed)) {
        PyObject* k_call_columns = b.key("call_columns");
        if (!k_call_columns) return nullptr;
        PyObject* table = call_columns(b, doc.calls, ids, doc.positions);
        if (!table && PyErr_Occurred()) return nullptr;
        if (table && (!put(top.get(), k_call_columns, table) || !put(top.get(), k_calls, PyList_New(0))))
            return nullptr;
        calls_by_field = table != nullptr;
    }
    if (failed) return nullptr;
    if (!calls_by_field) {
        RepeatSlot tier, reason;
        const bool known = ids.positions_known();
        std::size_t at = 0;
        PyObject* calls = record_list(b, doc.calls, [&](PyObject* d, CallEdge& c) {
            const std::uint32_t from = known ? doc.positions.call_from[at] : kNoSymbol;
            const std::uint32_t to = known ? doc.positions.call_to[at] : kNoSymbol;
            ++at;
            return put(d, k_from, ids.text(c.from, from)) && put(d, k_to, ids.text(c.to, to)) &&
                   put(d, k_confidence, number_value(c.confidence)) &&
                   put(d, k_tier, b.repeated_text(tier.object, tier.text, c.tier)) &&
                   put(d, k_reason, b.repeated_text(reason.object, reason.text, c.reason)) &&
                   put(d, k_line, PyLong_FromUnsignedLongLong(c.line));
        });
        if (!put(top.get(), k_calls, calls)) return nullptr;
    }

    {
        RepeatSlot language;
        std::size_t at = 0;
        PyObject* communities = record_list(b, doc.communities, [&](PyObject* d, CommunityRecord& c) {
            Ref members(ids.positions_known() ? untracked(ids.list(doc.positions.members[at])) : nullptr);
            ++at;
            if (!members && !PyErr_Occurred()) members.reset(ids.list(c.members));
            return members && put(d, k_id, text_value(c.id)) && put(d, k_label, text_value(c.label)) &&
                   put(d, k_members, members.release()) && put(d, k_cohesion, number_value(c.cohesion)) &&
                   put(d, k_primary_language, b.repeated_text(language.object, language.text, c.primary_language));
        });
        if (!put(top.get(), k_communities, communities)) return nullptr;
    }

    {
        RepeatSlot type;
        const std::vector<std::uint32_t> none;
        std::size_t at = 0;
        PyObject* processes = record_list(b, doc.processes, [&](PyObject* d, ProcessRecord& p) {
            const auto& steps = ids.positions_known() ? doc.positions.steps[at] : none;
            ++at;
            Ref step_list(ids.positions_known() ? untracked(ids.list(steps)) : nullptr);
            if (!step_list && !PyErr_Occurred()) step_list.reset(ids.list(p.steps));
            return step_list && put(d, k_id, text_value(p.id)) &&
                   put(d, k_entry, ids.text_among(p.entry, steps)) &&
                   put(d, k_terminal, ids.text_among(p.terminal, steps)) && put(d, k_steps, step_list.release()) &&
                   put(d, k_type, b.repeated_text(type.object, type.text, p.type)) &&
                   put(d, k_total_confidence, number_value(p.total_confidence));
        });
        if (!put(top.get(), k_processes, processes)) return nullptr;
    }
    return top.release();
}

namespace {

PyObject* positions(const std::vector<std::size_t>& items) {
    return list_of(items, [](std::size_t position) { return PyLong_FromSize_t(position); });
}

}  // namespace

PyObject* graph_delta_to_dict(const GraphDelta& delta) {
    ResultDocument records;
    records.symbols = delta.symbols_added;
    records.calls = delta.calls_added;
    Ref document(document_to_dict(records));
    if (!document) return nullptr;
    Ref out(PyDict_New());
    if (!out) return nullptr;
    for (const char* key : {"symbols", "calls"}) {
        PyObject* value = PyDict_GetItemString(document.get(), key);  // borrowed
        if (!value) {
            PyErr_Format(PyExc_RuntimeError, "no '%s' in the records", key);
            return nullptr;
        }
        if (PyDict_SetItemString(out.get(), key, value) < 0) return nullptr;
    }
    Ref symbols_removed(positions(delta.symbols_removed));
    if (!symbols_removed || PyDict_SetItemString(out.get(), "symbols_removed", symbols_removed.get()) < 0)
        return nullptr;
    Ref calls_removed(positions(delta.calls_removed));
    if (!calls_removed || PyDict_SetItemString(out.get(), "calls_removed", calls_removed.get()) < 0) return nullptr;
    return out.release();
}

}  // namespace tessaron::py
