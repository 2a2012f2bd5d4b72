// read_sources(path, paths, config=None): the bytes of the files a document names,
// read through the engine's root-confined reader by the names its walk recorded.

#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "bindings.h"
#include "source_reader.h"

namespace tessaron::py {

namespace {

// The display paths of `paths` (any iterable of str) as UTF-8; a str that cannot be
// encoded (a lone surrogate) names no file of any walk and is kept out, its slot null.
bool display_paths(PyObject* paths, std::vector<std::string>& out, std::vector<PyObject*>& keys) {
    // A lone str or bytes is refused up front, because iterating it would yield characters or ints
    // instead of paths.
    if (PyUnicode_Check(paths) || PyBytes_Check(paths)) {
        PyErr_SetString(PyExc_TypeError, "argument 'paths': expected an iterable of str, not a single string");
        return false;
    }
    PyObject* iterator = PyObject_GetIter(paths);
    if (!iterator) {
        name_type_error("paths");
        return false;
    }
    // PyIter_Next returns null both at the end and on an error. The PyErr_Occurred check after the
    // loop tells the two apart.
    while (PyObject* item = PyIter_Next(iterator)) {
        if (!PyUnicode_Check(item)) {
            PyErr_Format(PyExc_TypeError, "argument 'paths': expected str items, not %s", Py_TYPE(item)->tp_name);
            Py_DECREF(item);
            Py_DECREF(iterator);
            return false;
        }
        Py_ssize_t size = 0;
        const char* text = PyUnicode_AsUTF8AndSize(item, &size);
        // A str that cannot be encoded is dropped with its error cleared and is not appended at
        // all, so out and keys stay the same length and aligned by index.
        if (!text) {
            PyErr_Clear();
            Py_DECREF(item);
            continue;
        }
        out.emplace_back(text, static_cast<std::size_t>(size));
        keys.push_back(item);  // owned
    }
    Py_DECREF(iterator);
    return !PyErr_Occurred();
}

// Arguments are parsed by hand. Positionals fill bound in order, then each keyword's value (stored
// after the positionals in args) goes to its named slot. For example, read_sources("r",
// paths=["a"]) gives nargs 1 and kwnames ("paths",), so bound[1] = args[1]. An unknown keyword, or
// one that fills a slot already bound, raises TypeError.
PyObject* read_sources(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    static const char* const names[] = {"path", "paths", "config"};
    PyObject* bound[3] = {nullptr, nullptr, nullptr};
    if (nargs > 3) {
        PyErr_Format(PyExc_TypeError, "read_sources() takes from 2 to 3 positional arguments but %zd were given",
                     nargs);
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) bound[i] = args[i];
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        int slot = -1;
        for (int i = 0; i < 3; ++i)
            if (PyUnicode_CompareWithASCIIString(key, names[i]) == 0) slot = i;
        if (slot < 0 || bound[slot]) {
            PyErr_Format(PyExc_TypeError, "read_sources() got an unexpected or repeated keyword argument '%U'", key);
            return nullptr;
        }
        bound[slot] = args[nargs + k];
    }
    if (!bound[0] || !bound[1]) {
        PyErr_SetString(PyExc_TypeError, "read_sources() missing a required argument: 'path' and 'paths'");
        return nullptr;
    }
    const auto* state = static_cast<const ModuleState*>(PyModule_GetState(self));
    if (!state) return nullptr;
    // Passing None and omitting config both mean the default configuration.
    PyObject* config = bound[2] == Py_None ? nullptr : bound[2];
    if (config && !PyObject_TypeCheck(config, reinterpret_cast<PyTypeObject*>(state->config_type))) {
        PyErr_Format(PyExc_TypeError, "argument 'config': '%s' object cannot be converted to 'PyAnalysisConfig'",
                     Py_TYPE(config)->tp_name);
        return nullptr;
    }
    std::string root;
    if (!path_bytes(bound[0], root)) return nullptr;
    std::vector<std::string> wanted;
    std::vector<PyObject*> keys;
    auto drop_keys = [&] {
        for (PyObject* key : keys) Py_DECREF(key);
    };
    // On failure, keys still owns the items gathered before the error, so they are released here.
    if (!display_paths(bound[1], wanted, keys)) {
        drop_keys();
        return nullptr;
    }

    // The config is copied, so overriding repo_path leaves the caller's PyAnalysisConfig
    // unchanged.
    AnalysisConfig settings = config ? reinterpret_cast<ConfigObject*>(config)->config : AnalysisConfig{};
    settings.repo_path = std::move(root);

    Session session;
    session.watch_signals();
    std::vector<std::optional<std::string>> contents;
    bool out_of_memory = false;
    std::string fault;
    // The lock is released only around the read and retaken before any Python object is touched.
    // AnalysisStopped sets no flag; a stop is then noticed through restore_pending.
    session.release_lock();
    try {
        contents = read_repository_sources(settings, wanted, &session.stop());
    } catch (const AnalysisStopped&) {
    } catch (const std::bad_alloc&) {
        out_of_memory = true;
    } catch (const std::exception& error) {
        fault = error.what();
    }
    session.take_lock();
    if (session.restore_pending()) {
        drop_keys();
        return nullptr;
    }
    // Running out of memory takes precedence over a fault message.
    if (out_of_memory || !fault.empty()) {
        drop_keys();
        if (out_of_memory) return PyErr_NoMemory();
        PyErr_SetString(state->engine_error, fault.c_str());
        return nullptr;
    }
    PyObject* result = PyDict_New();
    // contents is aligned by index with wanted and keys. An empty optional (a path the walk did
    // not record, or a file that could not be read) is left out of the dict. The dict keys are the
    // caller's own str objects.
    for (std::size_t i = 0; result && i < contents.size(); ++i) {
        if (!contents[i]) continue;
        PyObject* bytes =
            PyBytes_FromStringAndSize(contents[i]->data(), static_cast<Py_ssize_t>(contents[i]->size()));
        // Each string is freed once Python holds its own copy, so the two copies of all the files
        // never coexist. PyDict_SetItem does not steal, so bytes is released afterwards; a failure
        // clears result and ends the loop.
        contents[i].reset();
        if (!bytes || PyDict_SetItem(result, keys[i], bytes) < 0) Py_CLEAR(result);
        Py_XDECREF(bytes);
    }
    drop_keys();
    return result;
}

}  // namespace

PyObject* make_read_sources_function(PyObject* module) {
    static PyMethodDef def = {
        "read_sources", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(read_sources)),
        METH_FASTCALL | METH_KEYWORDS,
        "read_sources(path, paths, config=None)\n--\n\n"
        "Read the files of a repository that a result document names, as a dict from path to bytes.\n"
        "\n"
        "path: the repository folder, a str or any os.PathLike.\n"
        "paths: the document's file paths (str). They are labels, never joined to a folder: the\n"
        "    repository is walked with the analysis's rules (config's exclusions, languages and\n"
        "    max_file_size) and each path is read by the on-disk name the walk recorded for it,\n"
        "    through a reader that stays below the root and follows no link.\n"
        "config: a PyAnalysisConfig, or None for the defaults.\n"
        "\n"
        "A path the walk did not record, or whose file can no longer be read, is absent from the\n"
        "result. Ctrl-C stops the walk (KeyboardInterrupt)."};
    return module_function(module, &def);
}

}  // namespace tessaron::py
