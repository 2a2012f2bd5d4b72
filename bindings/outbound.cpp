// outbound_calls(cache): the calls of a repository that leave it through an import, read from the
// facts a typed analysis left in a FactCache. Each names the import it goes through (the local
// name and the imported path) and the expression of its target, so that the caller can join it to
// what another repository provides under that path.

#include <algorithm>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "bindings.h"
#include "incremental/fact_codec.h"

namespace tessaron::py {

namespace {

// One call that leaves the file through an import. line and target come from the typed call; the
// caller fields come from its declaration, and from the declaration's symbol when it has one.
struct OutboundCall {
    std::uint64_t line = 0;
    std::string caller_name;    // empty for a call outside any declaration
    std::string caller_parent;  // the owner of the calling declaration, or its symbol's parent
    std::uint64_t caller_line = 0;  // line of the calling symbol; 0 when it is no symbol
    std::string target;
};

// One reported file. qualifiers holds all of the file's (local name, imported path) pairs, copied
// whole, not only the pairs its calls used.
struct OutboundFile {
    std::string path;
    std::string package;
    std::vector<std::pair<std::string, std::string>> qualifiers;
    std::vector<OutboundCall> calls;
};

// The leading name of a target expression's base ("n:lib|.f" gives "lib", "t:pkg.T|()" gives
// "pkg"); empty for a base that names nothing.
std::string_view base_name(std::string_view target) {
    // The base is the text before the first '|', or the whole target when there is none, since
    // find then gives npos. For example, "n:lib[0]" gives base "n:lib[0]", then "lib[0]" once the
    // prefix is removed, and "lib" after cutting at '['.
    const std::size_t bar = target.find('|');
    std::string_view base = target.substr(0, bar);
    // Fewer than three characters cannot hold both a prefix and a name, so "n:" alone yields
    // empty.
    if (base.size() < 3 || (base.substr(0, 2) != "n:" && base.substr(0, 2) != "t:")) return {};
    base.remove_prefix(2);
    const std::size_t end = base.find_first_of(".[<(*");
    return base.substr(0, end);
}

// Returns false only when stored facts fail to decode. A file with no facts, untyped facts or no
// imports adds nothing and still counts as success. At most one OutboundFile is appended.
bool collect(const StoredFile& stored, std::vector<OutboundFile>& out) {
    if (!stored.facts) return true;
    FileExtraction facts;
    if (!decode_facts(*stored.facts, facts)) return false;
    if (!facts.typed || facts.types.qualifiers.empty()) return true;
    const TypeFacts& types = facts.types;
    // The sets hold views into types' strings, which outlive them within this call.
    std::unordered_set<std::string_view> imported;
    bool open_import = false;  // an import that brings names in without listing them
    for (const auto& [local, path] : types.qualifiers) {
        if (local.empty() || local == "*") open_import = true;
        else imported.insert(local);
    }
    std::unordered_set<std::string_view> declared;
    // With an open import, any name the file does not declare itself may come from that import.
    // declared gathers the top-level declarations (those with no owner), the types and the
    // globals, so that those names are ruled out.
    if (open_import) {
        for (const auto& d : types.declarations)
            if (d.owner.empty()) declared.insert(d.name);
        for (const auto& t : types.types) declared.insert(t.name);
        for (const auto& g : types.globals) declared.insert(g.first);
    }
    OutboundFile file;
    for (const TypedCall& call : types.calls) {
        if (call.kind != TypedCallKind::Call) continue;
        const std::string_view name = base_name(call.target);
        if (name.empty()) continue;
        // A call is kept when its base names a listed import, or, with an open import present,
        // when the file declares no such name. With imports {"lib"} only, "n:lib|.f" is kept and
        // "n:helper|()" is dropped; add a "*" import and an undeclared helper, and "n:helper|()"
        // is kept too.
        if (!imported.contains(name) && !(open_import && !declared.contains(name))) continue;
        OutboundCall& record = file.calls.emplace_back();
        record.line = call.line;
        record.target = call.target;
        // caller indexes the declarations. An index outside them leaves the caller name and parent
        // empty and caller_line at 0.
        if (call.caller < types.declarations.size()) {
            const TypedDeclaration& declaration = types.declarations[call.caller];
            record.caller_name = declaration.name;
            record.caller_parent = declaration.owner;
            // A valid symbol index overrides the declaration's name and owner with the symbol's
            // name, parent and line. A symbol without a parent gives an empty parent.
            if (declaration.symbol < facts.symbols.size()) {
                const Symbol& symbol = facts.symbols[declaration.symbol];
                record.caller_name = symbol.name;
                record.caller_parent = symbol.parent.value_or(std::string{});
                record.caller_line = symbol.line;
            }
        }
    }
    // Files whose calls were all filtered out are not reported.
    if (file.calls.empty()) return true;
    file.path = stored.path;
    file.package = types.package;
    file.qualifiers = types.qualifiers;
    out.push_back(std::move(file));
    return true;
}

PyObject* text(const std::string& value) {
    // Bytes that are not valid UTF-8 become replacement characters instead of raising, so a name
    // with stray bytes still comes through.
    return PyUnicode_DecodeUTF8(value.data(), static_cast<Py_ssize_t>(value.size()), "replace");
}

PyObject* to_python(const std::vector<OutboundFile>& files) {
    // PyList_New leaves null slots. Each is filled with PyList_SET_ITEM, which steals the tuple
    // built for it.
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(files.size()));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const OutboundFile& file = files[i];
        PyObject* qualifiers = PyList_New(static_cast<Py_ssize_t>(file.qualifiers.size()));
        PyObject* calls = qualifiers ? PyList_New(static_cast<Py_ssize_t>(file.calls.size())) : nullptr;
        bool ok = calls != nullptr;
        for (std::size_t q = 0; ok && q < file.qualifiers.size(); ++q) {
            PyObject* pair = Py_BuildValue("(NN)", text(file.qualifiers[q].first), text(file.qualifiers[q].second));
            ok = pair != nullptr;
            if (ok) PyList_SET_ITEM(qualifiers, static_cast<Py_ssize_t>(q), pair);
        }
        for (std::size_t c = 0; ok && c < file.calls.size(); ++c) {
            const OutboundCall& call = file.calls[c];
            PyObject* row = Py_BuildValue("(KNNKN)", static_cast<unsigned long long>(call.line), text(call.caller_name),
                                          text(call.caller_parent), static_cast<unsigned long long>(call.caller_line),
                                          text(call.target));
            ok = row != nullptr;
            if (ok) PyList_SET_ITEM(calls, static_cast<Py_ssize_t>(c), row);
        }
        PyObject* entry = ok ? Py_BuildValue("(NNNN)", text(file.path), text(file.package), qualifiers, calls) : nullptr;
        // "N" hands qualifiers and calls to the entry tuple. They are still owned here only when a
        // loop failed, so only that path releases them.
        if (!entry) {
            if (!ok) {
                Py_XDECREF(qualifiers);
                Py_XDECREF(calls);
            }
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), entry);
    }
    return list;
}

// The argument must be a FactCache of this module; FactCacheUse holds it for the whole call, and a
// false use returns null.
PyObject* outbound_calls(PyObject* module, PyObject* argument) {
    const auto* state = static_cast<ModuleState*>(PyModule_GetState(module));
    FactCacheObject* cache = as_fact_cache(state, argument);
    if (!cache) return nullptr;
    FactCacheUse use(cache);
    if (!use) return nullptr;
    std::vector<OutboundFile> files;
    bool damaged = false, failed = false;
    // Collecting and sorting touch only C++ data, so the GIL is released for them. Exceptions must
    // not cross these macros, so bad_alloc becomes a flag. Once one file fails to decode, the
    // lambda skips all later files.
    Py_BEGIN_ALLOW_THREADS
    try {
        cache->store->for_each_file([&](const StoredFile& stored) {
            if (!damaged && !collect(stored, files)) damaged = true;
        });
        // Sorting by path makes the result independent of the order in which the store visits
        // files.
        std::sort(files.begin(), files.end(),
                  [](const OutboundFile& a, const OutboundFile& b) { return a.path < b.path; });
    } catch (const std::bad_alloc&) {
        failed = true;
    }
    Py_END_ALLOW_THREADS
    if (failed) return PyErr_NoMemory();
    if (damaged) {
        PyErr_SetString(PyExc_ValueError, "the FactCache holds facts that cannot be read");
        return nullptr;
    }
    return to_python(files);
}

}  // namespace

PyObject* make_outbound_calls_function(PyObject* module) {
    // The definition is static because the function object built from it keeps a pointer to it.
    // METH_O passes the single argument directly, and the "--" line marks the signature text in
    // the docstring.
    static PyMethodDef def = {
        "outbound_calls", outbound_calls, METH_O,
        "outbound_calls(cache)\n--\n\n"
        "The calls that leave the repository through an import, from the facts a typed analysis left in\n"
        "`cache`: a list of (path, package, imports, calls) per file that has any, sorted by path, where\n"
        "imports are the file's (local name, imported path) pairs and calls are (line, caller name, caller\n"
        "parent, caller line, target expression) with the caller line 0 outside any symbol. Empty for\n"
        "facts of the name mode."};
    return module_function(module, &def);
}

}  // namespace tessaron::py
