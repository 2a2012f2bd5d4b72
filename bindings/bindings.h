#pragma once
// The hand-written CPython binding: the configuration class, the analyze entry
// points and the conversion of the result document into Python objects.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <chrono>
#include <string>
#include <thread>

#include "config.h"
#include "incremental/fact_store.h"
#include "output.h"
#include "stop.h"

namespace tessaron::py {

struct ConfigObject {
    PyObject_HEAD
    AnalysisConfig config;
    int borrow;  // 0 free, -1 mutably borrowed, >0 shared borrows
};

// Creates the PyAnalysisConfig class for `module` (a new reference, or null with an error set).
PyObject* make_config_type(PyObject* module);

// What the module keeps for its functions: the configuration class analyze
// accepts and the exception class raised for internal faults.
struct ModuleState {
    PyObject* config_type;
    PyObject* engine_error;
    PyObject* fact_cache_type;
};

// FactCache: the facts earlier runs extracted from the files of one repository, handed to
// analyze(cache=...), with the files the last such run found changed.
struct FactCacheObject {
    PyObject_HEAD
    FactStore* store;
    FileChanges* changes;
    bool busy;                // an analysis is using it
    bool changed_since_load;  // holds facts its last load_bytes did not give it
    // What the last analysis left to do once it returned (freeing its model, laying the store out
    // anew), on a thread of its own; null when nothing is left. See settle_fact_cache.
    std::thread* settling;
};

// Waits (without the interpreter lock) for what the last analysis left to do with `cache`: done
// before anything reads or changes its store. `changes` and `changed_since_load` need no wait.
void settle_fact_cache(FactCacheObject* cache);

// Creates the FactCache class for `module` (a new reference, or null with an error set).
PyObject* make_fact_cache_type(PyObject* module);
// `value` as a FactCache; null with a TypeError set when it is not one.
FactCacheObject* as_fact_cache(const ModuleState* state, PyObject* value);

// Holds a FactCache and marks it in use for one analysis. False (with a RuntimeError
// set) when another analysis already uses it.
class FactCacheUse {
public:
    explicit FactCacheUse(FactCacheObject* cache);
    ~FactCacheUse();
    FactCacheUse(const FactCacheUse&) = delete;
    FactCacheUse& operator=(const FactCacheUse&) = delete;
    explicit operator bool() const { return cache_ != nullptr; }

private:
    FactCacheObject* cache_ = nullptr;
};

// A function of `module` described by `def` (which must outlive it), bound to the module.
PyObject* module_function(PyObject* module, PyMethodDef* def);

// The analyze and analyze_json functions of `module` (whose state is filled in).
PyObject* make_analyze_function(PyObject* module);
PyObject* make_analyze_json_function(PyObject* module);
PyObject* make_version_function(PyObject* module);
PyObject* make_is_test_path_function(PyObject* module);
PyObject* make_read_sources_function(PyObject* module);
PyObject* make_group_by_key_function(PyObject* module);
PyObject* make_lines_holding_function(PyObject* module);
PyObject* make_map_large_blocks_apart_function(PyObject* module);
PyObject* make_return_free_memory_function(PyObject* module);
PyObject* make_outbound_calls_function(PyObject* module);

// The repository path argument as bytes: a str is encoded as UTF-8 (os.fsdecode's
// escapes restored), an os.PathLike gives its os.fspath. False with an error set.
bool path_bytes(PyObject* path, std::string& out);

// Replaces a pending TypeError by "argument '{name}': {message}" with the original as
// its cause; other pending errors are left as they are.
void name_type_error(const char* name);

// One analysis seen from the interpreter: the interpreter lock is released while
// the engine works and taken back, through this object, for every call into
// Python. An exception that must stop the run (a signal handler's, or a
// KeyboardInterrupt or SystemExit from a callable) is kept here until the run
// has unwound, and the stop signal is raised.
class Session {
public:
    Session() = default;
    ~Session() { Py_XDECREF(pending_); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void release_lock() { released_ = PyEval_SaveThread(); }
    void take_lock() {
        PyEval_RestoreThread(released_);
        released_ = nullptr;
    }

    // With the lock held: runs pending signal handlers; an exception they raise stops the run.
    void check_signals();
    // With the lock held, before the run: its polls check for signals every 50 ms, when this
    // thread is the one that handles them (the main thread of the main interpreter). On any
    // other thread signals never run, and taking the lock only to find that out would hold up
    // the run whenever another thread is busy with Python.
    void watch_signals();
    // With the lock held: calls `callable(*args)` (args is stolen; null means the call
    // cannot be made and the pending error is handled). Exceptions of the Exception
    // family are discarded; any other stops the run.
    void call_back(PyObject* callable, PyObject* args);
    // With the lock held: keeps the pending Python error as the run's outcome and stops.
    void stop_with_pending_error();

    StopSignal& stop() { return stop_; }
    // With the lock held: moves the kept exception, if any, back into the error indicator.
    bool restore_pending();

private:
    PyThreadState* released_ = nullptr;
    PyObject* pending_ = nullptr;
    StopSignal stop_;
};

// Holds the interpreter lock for one scope while the session has it released.
class LockedScope {
public:
    explicit LockedScope(Session& session) : session_(session) { session_.take_lock(); }
    ~LockedScope() { session_.release_lock(); }
    LockedScope(const LockedScope&) = delete;
    LockedScope& operator=(const LockedScope&) = delete;

private:
    Session& session_;
};

// Converts the document into the dict that json.loads would make of its JSON
// text (same keys in the same order, same values and types). Records are freed
// as they are converted. Called with the lock held; lets other threads run and
// handles signals now and then. Null with an error set on failure. With
// `call_columns` / `symbol_columns` / `import_columns` the calls / symbols / file imports come by field instead
// (see `call_columns` and `symbol_columns` of analyze), and likewise the file imports. With a
// `reclaimer`, the converted records are freed on its threads.
struct DictForm {
    bool call_columns = false;
    bool symbol_columns = false;
    bool import_columns = false;
};
PyObject* document_to_dict(ResultDocument& document, DictForm form = {}, Reclaimer* reclaimer = nullptr);

// The change a run reports once its calls are resolved, as a dict: "symbols" and "calls" (the
// new records, as document_to_dict makes them), "symbols_removed" and "calls_removed" (lists of
// positions). Called with the lock held; null with an error set on failure.
PyObject* graph_delta_to_dict(const GraphDelta& delta);

}  // namespace tessaron::py
