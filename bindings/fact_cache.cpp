// FactCache: what earlier runs extracted from each file of a repository, kept in memory
// between analyses and written to (or read from) bytes for a cache file.

#include <new>
#include <string>
#include <utility>

#include "bindings.h"

namespace tessaron::py {

namespace {

// Returns true, with a RuntimeError set, while `busy` is set: by a live FactCacheUse, or by
// load_bytes or load_file while they read with the lock released. Callers then return nullptr at
// once, so they never touch the store while another thread uses it.
bool refuse_when_busy(const FactCacheObject* self) {
    if (!self->busy) return false;
    PyErr_SetString(PyExc_RuntimeError, "the FactCache is in use by a running analysis");
    return true;
}

// Any positional or keyword argument is refused. If the second allocation throws, the first is
// deleted and `store` is nulled before Py_DECREF. The dealloc that Py_DECREF runs then frees
// nothing twice, and tp_alloc's zeroed memory leaves `changes` and `settling` null for it.
PyObject* fact_cache_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    if (PyTuple_GET_SIZE(args) != 0 || (kwargs && PyDict_GET_SIZE(kwargs) != 0)) {
        PyErr_SetString(PyExc_TypeError, "FactCache() takes no arguments");
        return nullptr;
    }
    auto* self = reinterpret_cast<FactCacheObject*>(type->tp_alloc(type, 0));
    if (!self) return nullptr;
    try {
        self->store = new FactStore();
        self->changes = new FileChanges();
    } catch (const std::bad_alloc&) {
        delete self->store;
        self->store = nullptr;
        Py_DECREF(self);
        return PyErr_NoMemory();
    }
    self->busy = false;
    // True because nothing has been loaded yet, so a fresh cache counts as differing from any
    // cache file.
    self->changed_since_load = true;
    self->settling = nullptr;
    return reinterpret_cast<PyObject*>(self);
}

// Joins any pending settling thread before the store and changes are deleted. Both pointers are
// taken out with std::exchange before the lock is released, so the slow deletes run off the lock.
// The final Py_DECREF(type) is needed because instances of a heap type hold a reference to their
// type.
void fact_cache_dealloc(PyObject* object) {
    auto* self = reinterpret_cast<FactCacheObject*>(object);
    PyTypeObject* type = Py_TYPE(object);
    settle_fact_cache(self);
    FactStore* store = std::exchange(self->store, nullptr);
    FileChanges* changes = std::exchange(self->changes, nullptr);
    Py_BEGIN_ALLOW_THREADS
    delete store;
    delete changes;
    Py_END_ALLOW_THREADS
    type->tp_free(object);
    Py_DECREF(type);
}

// Settles first, so len() counts the store only after any pending settling thread has finished.
Py_ssize_t fact_cache_len(PyObject* object) {
    auto* self = reinterpret_cast<FactCacheObject*>(object);
    settle_fact_cache(self);
    return static_cast<Py_ssize_t>(self->store->size());
}

// Encodes with surrogateescape, so a str decoded from arbitrary filesystem bytes gives back those
// bytes: a path holding the byte 0xFF decodes to U+DCFF, which encodes here to 0xFF again.
bool repository_text(PyObject* value, std::string& out) {
    if (!PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "repository must be str, not %s", Py_TYPE(value)->tp_name);
        return false;
    }
    PyObject* encoded = PyUnicode_AsEncodedString(value, "utf-8", "surrogateescape");
    if (!encoded) return false;
    out.assign(PyBytes_AS_STRING(encoded), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded)));
    Py_DECREF(encoded);
    return true;
}

// The key that authenticates a cache file: bytes, at least 16 of them.
bool key_bytes(PyObject* value, std::string& out) {
    if (!PyBytes_Check(value)) {
        PyErr_Format(PyExc_TypeError, "key must be bytes, not %s", Py_TYPE(value)->tp_name);
        return false;
    }
    // A 15-byte key fails here; 16 bytes or more are copied whole.
    if (PyBytes_GET_SIZE(value) < 16) {
        PyErr_SetString(PyExc_ValueError, "key must hold at least 16 bytes");
        return false;
    }
    out.assign(PyBytes_AS_STRING(value), static_cast<std::size_t>(PyBytes_GET_SIZE(value)));
    return true;
}

// Checks busy, settles, then copies both arguments into C++ strings. That way serialization, run
// with the lock released, touches no Python object. Only std::bad_alloc is turned into a
// MemoryError.
PyObject* fact_cache_to_bytes(PyObject* object, PyObject* const* args, Py_ssize_t nargs) {
    auto* self = reinterpret_cast<FactCacheObject*>(object);
    if (nargs != 2) {
        PyErr_Format(PyExc_TypeError, "to_bytes() takes 2 arguments (%zd given)", nargs);
        return nullptr;
    }
    if (refuse_when_busy(self)) return nullptr;
    settle_fact_cache(self);
    std::string repository, key;
    // The repository is read before the key, so a wrong repository type is reported first.
    if (!repository_text(args[0], repository) || !key_bytes(args[1], key)) return nullptr;
    std::string bytes;
    bool failed = false;
    Py_BEGIN_ALLOW_THREADS
    try {
        bytes = self->store->serialize(repository, key);
    } catch (const std::bad_alloc&) {
        failed = true;
    }
    Py_END_ALLOW_THREADS
    if (failed) return PyErr_NoMemory();
    return PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
}

// `data` is any object with the buffer protocol. The buffer is taken only after both text
// arguments have been checked, so an early failure has nothing to release.
PyObject* fact_cache_load_bytes(PyObject* object, PyObject* const* args, Py_ssize_t nargs) {
    auto* self = reinterpret_cast<FactCacheObject*>(object);
    if (nargs != 3) {
        PyErr_Format(PyExc_TypeError, "load_bytes() takes 3 arguments (%zd given)", nargs);
        return nullptr;
    }
    if (refuse_when_busy(self)) return nullptr;
    settle_fact_cache(self);
    std::string repository, key;
    if (!repository_text(args[1], repository) || !key_bytes(args[2], key)) return nullptr;
    Py_buffer view;
    if (PyObject_GetBuffer(args[0], &view, PyBUF_SIMPLE) < 0) return nullptr;
    std::optional<std::string> refused;
    bool failed = false;
    self->busy = true;  // the buffer is read without the lock
    Py_BEGIN_ALLOW_THREADS
    try {
        refused = self->store->deserialize(
            std::string_view(static_cast<const char*>(view.buf), static_cast<std::size_t>(view.len)), repository,
            key);
    } catch (const std::bad_alloc&) {
        failed = true;
    }
    Py_END_ALLOW_THREADS
    self->busy = false;
    // Released under the lock, after deserialize has finished with the view it was given.
    PyBuffer_Release(&view);
    *self->changes = FileChanges{};
    // False only after a load that succeeded. A refused load reports its reason, and the docstring
    // says the cache is then empty, so it counts as changed. A failed load is emptied just below.
    self->changed_since_load = failed || refused.has_value();
    if (failed) {
        *self->store = FactStore{};  // nothing of a part read
        return PyErr_NoMemory();
    }
    // None means the facts were taken; otherwise the reason string is returned to the caller
    // rather than raised.
    if (!refused) Py_RETURN_NONE;
    return PyUnicode_FromStringAndSize(refused->data(), static_cast<Py_ssize_t>(refused->size()));
}

// Same sequence as load_bytes, except the file descriptor comes from an int or an object's
// fileno() and is read by read_file. This function itself never closes it.
PyObject* fact_cache_load_file(PyObject* object, PyObject* const* args, Py_ssize_t nargs) {
    auto* self = reinterpret_cast<FactCacheObject*>(object);
    if (nargs != 3) {
        PyErr_Format(PyExc_TypeError, "load_file() takes 3 arguments (%zd given)", nargs);
        return nullptr;
    }
    if (refuse_when_busy(self)) return nullptr;
    settle_fact_cache(self);
    // A failed lookup returns -1 with an error set, which `fd < 0` catches before any other
    // argument is parsed.
    const int fd = PyObject_AsFileDescriptor(args[0]);
    if (fd < 0) return nullptr;
    std::string repository, key;
    if (!repository_text(args[1], repository) || !key_bytes(args[2], key)) return nullptr;
    std::optional<std::string> refused;
    bool failed = false;
    self->busy = true;
    Py_BEGIN_ALLOW_THREADS
    try {
        refused = self->store->read_file(fd, repository, key);
    } catch (const std::bad_alloc&) {
        failed = true;
    }
    Py_END_ALLOW_THREADS
    self->busy = false;
    *self->changes = FileChanges{};
    self->changed_since_load = failed || refused.has_value();
    if (failed) {
        *self->store = FactStore{};  // nothing of a part read
        return PyErr_NoMemory();
    }
    if (!refused) Py_RETURN_NONE;
    return PyUnicode_FromStringAndSize(refused->data(), static_cast<Py_ssize_t>(refused->size()));
}

// Decodes with "replace", so a path that is not valid UTF-8 becomes a str holding U+FFFD instead
// of failing. On a failure partway, the list with its unfilled slots is released. PyList_SET_ITEM
// steals `text`.
PyObject* path_list(const std::vector<std::string>& paths) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(paths.size()));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        PyObject* text = PyUnicode_DecodeUTF8(paths[i].data(), static_cast<Py_ssize_t>(paths[i].size()), "replace");
        if (!text) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), text);
    }
    return list;
}

// Each list is built only if the one before succeeded. PyTuple_Pack takes its own references, so
// the three Py_XDECREFs drop this function's references on success and on every failure alike.
PyObject* fact_cache_changes(PyObject* object, PyObject*) {
    const auto* self = reinterpret_cast<FactCacheObject*>(object);
    PyObject* added = path_list(self->changes->added);
    PyObject* modified = added ? path_list(self->changes->modified) : nullptr;
    PyObject* removed = modified ? path_list(self->changes->removed) : nullptr;
    PyObject* result = removed ? PyTuple_Pack(3, added, modified, removed) : nullptr;
    Py_XDECREF(added);
    Py_XDECREF(modified);
    Py_XDECREF(removed);
    return result;
}

PyObject* fact_cache_changed_since_load(PyObject* object, PyObject*) {
    return PyBool_FromLong(reinterpret_cast<FactCacheObject*>(object)->changed_since_load);
}

// The old store is swapped out while holding the lock, so other threads see only the empty one.
// Its contents are then destroyed with the lock released, since `old` is a local no other thread
// can reach.
PyObject* fact_cache_clear(PyObject* object, PyObject*) {
    auto* self = reinterpret_cast<FactCacheObject*>(object);
    if (refuse_when_busy(self)) return nullptr;
    settle_fact_cache(self);
    FactStore old = std::exchange(*self->store, FactStore{});
    *self->changes = FileChanges{};
    self->changed_since_load = true;
    Py_BEGIN_ALLOW_THREADS
    old = FactStore{};
    Py_END_ALLOW_THREADS
    Py_RETURN_NONE;
}

}  // namespace

// PyObject_TypeCheck also accepts subclasses. The message names None because callers are expected
// to handle None before calling this.
FactCacheObject* as_fact_cache(const ModuleState* state, PyObject* value) {
    if (PyObject_TypeCheck(value, reinterpret_cast<PyTypeObject*>(state->fact_cache_type)))
        return reinterpret_cast<FactCacheObject*>(value);
    PyErr_Format(PyExc_TypeError, "expected a FactCache or None, not %s", Py_TYPE(value)->tp_name);
    return nullptr;
}

// The pointer is cleared before the join, so a later call finds nothing to wait for. The join and
// delete run with the lock released, so other Python threads can run while this one waits.
void settle_fact_cache(FactCacheObject* cache) {
    std::thread* settling = std::exchange(cache->settling, nullptr);
    if (!settling) return;
    Py_BEGIN_ALLOW_THREADS
    settling->join();
    delete settling;
    Py_END_ALLOW_THREADS
}

// A null cache holds nothing. A busy cache leaves its RuntimeError set and holds nothing.
// Otherwise it settles, marks the cache busy and takes a strong reference, so the cache outlives
// the use.
FactCacheUse::FactCacheUse(FactCacheObject* cache) {
    if (!cache) return;
    if (refuse_when_busy(cache)) return;
    settle_fact_cache(cache);
    cache->busy = true;
    cache_ = reinterpret_cast<FactCacheObject*>(Py_NewRef(reinterpret_cast<PyObject*>(cache)));
}

// Undoes the constructor only when it took hold of a cache: clears `busy`, then drops the
// reference.
FactCacheUse::~FactCacheUse() {
    if (!cache_) return;
    cache_->busy = false;
    Py_DECREF(reinterpret_cast<PyObject*>(cache_));
}

PyObject* make_fact_cache_type(PyObject* module) {
    // Static because the type keeps pointers into these method entries for as long as it lives.
    static PyMethodDef methods[] = {
        {"to_bytes", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fact_cache_to_bytes)),
         METH_FASTCALL,
         "to_bytes(repository, key)\n--\n\nThe facts as the bytes of a cache file for `repository` (a str that "
         "names it, such as its real path): versioned, and authenticated by an HMAC-SHA256 under `key` (bytes, "
         "at least 16)."},
        {"load_bytes", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fact_cache_load_bytes)),
         METH_FASTCALL,
         "load_bytes(data, repository, key)\n--\n\nReplaces the facts by those of a cache file's bytes. Returns "
         "None when they were taken, else the reason they were not (damaged or truncated, of another version, "
         "made for another repository, or its HMAC under `key` does not match): the cache is then empty."},
        {"load_file", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fact_cache_load_file)),
         METH_FASTCALL,
         "load_file(fd, repository, key)\n--\n\nload_bytes() of the regular file open at `fd` (an int or an "
         "object with fileno()), read whole without the interpreter's lock; a large one is authenticated in "
         "parts before it is held whole."},
        {"changes", fact_cache_changes, METH_NOARGS,
         "changes()\n--\n\n(added, modified, removed): the sorted paths the last analysis with this cache found "
         "changed since the one before (every file for the first)."},
        {"changed_since_load", fact_cache_changed_since_load, METH_NOARGS,
         "changed_since_load()\n--\n\nWhether the cache holds facts other than those its last load_bytes took "
         "(True when nothing was loaded): a cache file that gave it its facts need not be written again "
         "otherwise."},
        {"clear", fact_cache_clear, METH_NOARGS, "clear()\n--\n\nForgets every fact."},
        {nullptr, nullptr, 0, nullptr},
    };
    // Py_sq_length is what lets len() call fact_cache_len.
    static PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(fact_cache_new)},
        {Py_tp_dealloc, reinterpret_cast<void*>(fact_cache_dealloc)},
        {Py_sq_length, reinterpret_cast<void*>(fact_cache_len)},
        {Py_tp_methods, methods},
        {Py_tp_doc, const_cast<char*>(
                        "FactCache()\n--\n\n"
                        "What earlier analyses of one repository extracted from each file, by content hash and "
                        "engine version. Given to analyze(..., cache=...), it lets the run read and parse only "
                        "the files that changed since, and takes the facts of that run; len() is the number of "
                        "files it knows.")},
        {0, nullptr},
    };
    // Py_TPFLAGS_IMMUTABLETYPE keeps Python code from setting attributes on the type itself.
    static PyType_Spec type_spec = {
        "tessaron._tessaron_native.FactCache",
        sizeof(FactCacheObject),
        0,
        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
        slots,
    };
    // Creating the type with its module lets methods reach the module's state, the state in which
    // as_fact_cache finds this type.
    return PyType_FromModuleAndSpec(module, &type_spec, nullptr);
}

}  // namespace tessaron::py
