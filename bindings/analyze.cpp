// analyze(...), analyze_json(...) and version().

#include <sched.h>

#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "bindings.h"
#include "graph/scoring.h"
#include "output.h"
#include "pipeline.h"

namespace tessaron::py {

// ------------------------------------------------------------------ session

void Session::check_signals() {
    if (PyErr_CheckSignals() < 0) stop_with_pending_error();
}

namespace {

constexpr auto kSignalCheckInterval = std::chrono::milliseconds(50);

// Whether the calling thread, which holds the interpreter lock, runs the signal handlers;
// true when that cannot be told.
bool handles_signals() {
    // Handlers run only in the main interpreter, so a subinterpreter answers false without
    // importing anything.
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) return false;
    PyObject* threading = PyImport_ImportModule("threading");
    // Asks threading.main_thread().ident. A failed import, call or attribute lookup leaves a null,
    // and every later step is then skipped, so the decrefs below run on nulls harmlessly.
    PyObject* main = threading ? PyObject_CallMethod(threading, "main_thread", nullptr) : nullptr;
    PyObject* ident = main ? PyObject_GetAttrString(main, "ident") : nullptr;
    const unsigned long main_ident = ident ? PyLong_AsUnsignedLong(ident) : 0;
    // PyLong_AsUnsignedLong signals failure only through the error indicator, so a set error
    // rather than the value decides whether the ident is known.
    const bool known = ident && !PyErr_Occurred();
    Py_XDECREF(ident);
    Py_XDECREF(main);
    Py_XDECREF(threading);
    if (!known) {
        // The error from the failed lookup is cleared so that it does not surface later from an
        // unrelated call.
        PyErr_Clear();
        return true;
    }
    return main_ident == PyThread_get_thread_ident();
}

}  // namespace

// When this thread does not handle signals, no check is installed, so the engine's polls never
// take the lock just to look for them.
void Session::watch_signals() {
        if (!handles_signals()) return;
    stop_.set_check(
        [this] {
            LockedScope locked(*this);
            check_signals();
        },
        kSignalCheckInterval);
}

void Session::call_back(PyObject* callable, PyObject* args) {
    // A null args means building the argument tuple failed; result stays null and the build error
    // is treated exactly like one the callable raised.
    PyObject* result = args ? PyObject_Call(callable, args, nullptr) : nullptr;
    Py_XDECREF(args);
    if (result) {
        Py_DECREF(result);
        return;
    }
    // What an ordinary callable raises is discarded; KeyboardInterrupt, SystemExit
    // and the like stop the analysis and surface from it.
    if (PyErr_ExceptionMatches(PyExc_Exception)) PyErr_Clear();
    else stop_with_pending_error();
}

// Only the first stopping exception is kept. Any later one, raised before the engine notices the
// stop, is fetched (which clears the indicator) and dropped.
void Session::stop_with_pending_error() {
    PyObject* error = PyErr_GetRaisedException();
    if (!pending_) pending_ = error;
    else Py_XDECREF(error);
    stop_.request();
}

bool Session::restore_pending() {
    if (!pending_) return false;
    // Ownership of the kept exception passes to the indicator, so pending_ is reset and the
    // destructor does not release it a second time.
    PyErr_SetRaisedException(pending_);
    pending_ = nullptr;
    return true;
}

namespace {

// Far above any useful number of worker threads; larger requests are cut to it.
constexpr unsigned kMaxThreads = 256;

constexpr const char* kTracingCappedWarning =
    "process tracing reached its work bounds: the flows found so far are reported, others may be missing";

enum class Output { Dict, Json };

// Order of the names fixes the indices of the bound array that run reads: 0 path, 1 config, 2
// progress, 3 threads, 4 file_progress, 5 cache, 6 calls_ready, 7 to 9 the column flags, 10
// overlay.
constexpr int kArguments = 11;
constexpr const char* kArgumentNames[kArguments] = {"path",          "config",         "progress",
                                                    "threads",       "file_progress",  "cache",
                                                    "calls_ready",   "call_columns",   "symbol_columns",
                                                    "import_columns", "overlay"};
// Only the first three names may be given by position; the rest are reached only through keywords.
constexpr Py_ssize_t kPositional = 3;

// Binds (path, config=None, progress=None, *, threads=None, file_progress=None, cache=None,
// calls_ready=None, call_columns=False, symbol_columns=False, import_columns=False, overlay=None)
// from a vector call with keywords.
bool bind_arguments(const char* function, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    PyObject* (&out)[kArguments]) {
    // Slots left null mean "not given". Run treats them like None, for example Py_XNewRef of a
    // null stays null.
    for (PyObject*& slot : out) slot = nullptr;
    if (nargs > kPositional) {
        PyErr_Format(PyExc_TypeError, "%s() takes from 1 to 3 positional arguments but %zd were given", function,
                     nargs);
        return false;
    }
    // In a vector call the positional values come first in args; the keyword values follow at
    // args[nargs + k], matching kwnames[k].
    for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
    const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nkw; ++k) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        int slot = -1;
        // Scans all eleven names without breaking. The names are distinct, so at most one matches.
        for (int i = 0; i < kArguments; ++i)
            if (PyUnicode_CompareWithASCIIString(key, kArgumentNames[i]) == 0) slot = i;
        if (slot < 0) {
            PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", function, key);
            return false;
        }
        // Catches a keyword for a slot already filled by position or by an earlier keyword.
        // Example: analyze("a", path="b") has nargs 1, so out[0] is set and the keyword "path"
        // fails here.
        if (out[slot]) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", function,
                         kArgumentNames[slot]);
            return false;
        }
        out[slot] = args[nargs + k];
    }
    // Path may also come as a keyword, so only its absence after both passes is an error.
    if (!out[0]) {
        PyErr_Format(PyExc_TypeError, "%s() missing 1 required positional argument: 'path'", function);
        return false;
    }
    return true;
}

// `overlay`: None, or a dict of repository paths (str or bytes, "/"-separated) to contents (str,
// written as UTF-8, or bytes).
bool overlay_entries(PyObject* value, SourceOverlay& out) {
    // Null (not given) and None both leave the overlay empty and succeed.
    if (!value || value == Py_None) return true;
    if (!PyDict_Check(value)) {
        PyErr_Format(PyExc_TypeError, "argument 'overlay': expected a dict or None, not %s", Py_TYPE(value)->tp_name);
        return false;
    }
    // Bytes are taken verbatim and str is encoded as UTF-8. A str that cannot be encoded, such as
    // one with a lone surrogate, leaves the encoder's error set.
    const auto bytes_of = [](PyObject* item, const char* what, std::string& text) {
        if (PyBytes_Check(item)) {
            text.assign(PyBytes_AS_STRING(item), static_cast<std::size_t>(PyBytes_GET_SIZE(item)));
            return true;
        }
        if (PyUnicode_Check(item)) {
            Py_ssize_t size = 0;
            const char* data = PyUnicode_AsUTF8AndSize(item, &size);
            if (!data) return false;
            text.assign(data, static_cast<std::size_t>(size));
            return true;
        }
        PyErr_Format(PyExc_TypeError, "argument 'overlay': %s must be str or bytes, not %s", what,
                     Py_TYPE(item)->tp_name);
        return false;
    };
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* item = nullptr;
    // PyDict_Next yields borrowed references; nothing in the loop calls back into Python code that
    // could change the dict.
    while (PyDict_Next(value, &position, &key, &item)) {
        std::string name;
        std::string text;
        if (!bytes_of(key, "a path", name) || !bytes_of(item, "the contents", text)) return false;
        // A str key and a bytes key with the same UTF-8 bytes map to one path; whichever the dict
        // yields later wins.
        out.insert_or_assign(std::move(name), std::move(text));
    }
    return true;
}

// The cores this process may run on (its affinity mask), at least 1.
unsigned available_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Pid 0 means the calling thread's mask. Example: a mask allowing 4 of 64 cores gives 4.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    // hardware_concurrency may report 0 when unknown, hence the floor of 1.
    return hardware ? hardware : 1;
}

// `threads`: None means TESSARON_THREADS when set, else the available cores; otherwise an int >= 1.
bool thread_count(PyObject* value, unsigned& out) {
    unsigned long long wanted = 0;
    if (!value || value == Py_None) {
        const char* setting = std::getenv("TESSARON_THREADS");
        if (!setting || !*setting) {
            // The core count is capped too: a process allowed 512 cores gets 256 threads.
            out = std::min(available_cores(), kMaxThreads);
            return true;
        }
        char* end = nullptr;
        errno = 0;
        wanted = std::strtoull(setting, &end, 10);
        // strtoull would accept leading spaces and signs ("-1" wraps to a huge value), so the
        // first character must be a digit. Examples: "8" gives 8, "8x" fails on *end, "0" fails as
        // below 1, and "300" passes here and is cut to 256 below.
        if (*setting < '0' || *setting > '9' || *end != '\0' || errno == ERANGE || wanted < 1) {
            PyErr_Format(PyExc_ValueError, "TESSARON_THREADS must be a whole number of at least 1, not '%s'",
                         setting);
            return false;
        }
    } else {
        // Bool is an int subclass, rejected on its own so that threads=True does not mean one
        // thread. Any object with __index__ is accepted.
        if (PyBool_Check(value) || !PyIndex_Check(value)) {
            PyErr_Format(PyExc_TypeError, "argument 'threads': expected an int or None, not %s",
                         Py_TYPE(value)->tp_name);
            return false;
        }
        PyObject* number = PyNumber_Index(value);
        if (!number) return false;
        int overflow = 0;
        const long long n = PyLong_AsLongLongAndOverflow(number, &overflow);
        Py_DECREF(number);
        if (n == -1 && PyErr_Occurred()) return false;
        // A positive overflow (too large for long long) means "as many as allowed": threads=10**30
        // gives 256. A negative overflow, or a value below 1, fails.
        if (overflow < 0 || (overflow == 0 && n < 1)) {
            PyErr_SetString(PyExc_ValueError, "argument 'threads': must be at least 1");
            return false;
        }
        wanted = overflow > 0 ? kMaxThreads : static_cast<unsigned long long>(n);
    }
    out = static_cast<unsigned>(std::min<unsigned long long>(wanted, kMaxThreads));
    return true;
}

// How the engine part ended. It is decided while the lock is released and turned into a Python
// exception only after the lock is taken back.
enum class Failure { None, Phase, Stopped, Memory, Fault };

// Flow: bind and check the arguments with the lock held, copy everything the engine reads, release
// the lock for run_pipeline, retake it, then either raise the kept or mapped error or build the
// result and update the cache. The remaining freeing is done last, off the lock.
PyObject* run(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Output output) {
    const char* function = output == Output::Dict ? "analyze" : "analyze_json";
    const auto* state = static_cast<const ModuleState*>(PyModule_GetState(self));
    if (!state) return nullptr;
    PyObject* config_type = state->config_type;
    PyObject* engine_error = state->engine_error;
    PyObject* bound[kArguments];
    if (!bind_arguments(function, args, nargs, kwnames, bound)) return nullptr;
    // None (or a config not given, which stays null) means the default settings.
    PyObject* config = bound[1] == Py_None ? nullptr : bound[1];

    std::string path;
    if (!path_bytes(bound[0], path)) return nullptr;
    if (config && !PyObject_TypeCheck(config, reinterpret_cast<PyTypeObject*>(config_type))) {
        PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to 'PyAnalysisConfig'",
                     Py_TYPE(config)->tp_name);
        // Rewrites the TypeError just set as "argument 'config': ...".
        name_type_error("config");
        return nullptr;
    }
    unsigned threads = 1;
    if (!thread_count(bound[3], threads)) return nullptr;
    SourceOverlay overlay;  // a copy: the caller's dict may change while the engine reads
    if (!overlay_entries(bound[10], overlay)) return nullptr;
    FactCacheObject* cache = nullptr;
    if (bound[5] && bound[5] != Py_None) {
        cache = as_fact_cache(state, bound[5]);
        if (!cache) {
            name_type_error("cache");
            return nullptr;
        }
    }
    // Held (and marked in use) for the whole run.
    const FactCacheUse cache_use(cache);
    // The FactCacheUse destructor clears the in-use mark on every return below, including early
    // error returns.
    if (cache && !cache_use) return nullptr;

    // A deep copy: later changes to the Python object do not reach a running analysis.
    AnalysisConfig settings = config ? reinterpret_cast<ConfigObject*>(config)->config : AnalysisConfig{};
    // The path argument always replaces repo_path, whatever the config held.
    settings.repo_path = std::move(path);

    Session session;
    // Held for the whole run, whatever the caller does with its own references.
    PyObject* progress = bound[2] == Py_None ? nullptr : Py_XNewRef(bound[2]);
    PyObject* file_progress = bound[4] == Py_None ? nullptr : Py_XNewRef(bound[4]);
    PyObject* calls_ready = bound[6] == Py_None ? nullptr : Py_XNewRef(bound[6]);
    // The calls, symbols and file imports by field: flags of the dict only.
    bool by_field[3] = {false, false, false};  // call_columns, symbol_columns, import_columns
    // Truthiness is evaluated for analyze_json too, so a failing __bool__ raises there as well,
    // but the flags take effect only for the dict output.
    for (int flag = 0; flag < 3; ++flag) {
        if (!bound[7 + flag]) continue;
        const int truth = PyObject_IsTrue(bound[7 + flag]);
        if (truth < 0) {
            // The callables were already given new references, so they are released on this early
            // exit.
            Py_XDECREF(progress);
            Py_XDECREF(file_progress);
            Py_XDECREF(calls_ready);
            return nullptr;
        }
        by_field[flag] = truth == 1 && output == Output::Dict;
    }
    const DictForm form{by_field[0], by_field[1], by_field[2]};

    ProgressReporter report;
    if (progress) {
        // Runs on engine threads, taking the lock for each call. The lambda captures session and
        // progress by reference, so it must not outlive this frame. Its tuple holds two str built
        // from the views.
        report = [&](std::string_view name, std::string_view description) {
            LockedScope locked(session);
            session.call_back(progress, Py_BuildValue("(s#s#)", name.data(), static_cast<Py_ssize_t>(name.size()),
                                                      description.data(),
                                                      static_cast<Py_ssize_t>(description.size())));
        };
    }
    // The engine's model is freed on a thread of its own while the result is built.
    // On the heap: what it frees may be left to finish after the call returns (see below).
    auto owned_reclaimer = std::make_unique<Reclaimer>();
    // This reference stays usable until owned_reclaimer is moved into the settling thread, after
    // which the function only returns.
    Reclaimer& reclaimer = *owned_reclaimer;
    PipelineOptions options;
    options.reclaimer = &reclaimer;
    options.threads = threads;
    options.positions_only = output == Output::Dict;  // the conversion takes the symbols by position
    // The engine polls this signal; stop_with_pending_error requests it from callbacks and signal
    // checks.
    options.stop = &session.stop();
    // An empty overlay is passed as null, so the engine reads only the disk.
    if (!overlay.empty()) options.overlay = &overlay;
    bool tracing_capped = false;
    options.tracing_capped = &tracing_capped;
    // The cache takes what this run kept only when the run gives its document.
    FactStore kept;
    FileChanges changes;
    bool cache_changed = false;
    if (cache) {
        // The engine reads the cache's current store directly. The in-use mark keeps other
        // analyses from using that store at the same time.
        options.previous_facts = cache->store;
        options.facts = &kept;
        // calls_ready is wired only with a cache; without one it is accepted and never called.
        if (calls_ready) {
            options.calls_ready = [&](const GraphDelta& delta) {
                LockedScope locked(session);
                // A failed conversion stops the run with that conversion's error as the kept
                // exception.
                PyObject* record = graph_delta_to_dict(delta);
                if (!record) {
                    session.stop_with_pending_error();
                    return;
                }
                // "N" hands the new dict's reference to the argument tuple instead of adding one.
                session.call_back(calls_ready, Py_BuildValue("(N)", record));
            };
        }
    }
    if (file_progress) {
        options.file_progress = [&](std::uint64_t done, std::uint64_t total) {
            LockedScope locked(session);
            session.call_back(file_progress, Py_BuildValue("(KK)", static_cast<unsigned long long>(done),
                                                           static_cast<unsigned long long>(total)));
        };
    }
    // Must come before release_lock: handles_signals imports threading and needs the lock.
    session.watch_signals();

    Failure failure = Failure::None;
    std::string message;
    std::unique_ptr<FactStore> replaced;  // the cache's facts before this run, once it has new ones
    std::optional<ResultDocument> document;
    std::string text;

    // From here to take_lock, Python is touched only inside LockedScope callbacks.
    session.release_lock();
    try {
        auto outcome = run_pipeline(settings, report, options);
        if (auto* error = std::get_if<PhaseError>(&outcome)) {
            failure = Failure::Phase;
            message = std::move(error->message);
        } else {
            if (cache) {
                // Computed against the cache's old store before it is replaced. A run whose
                // content matches the old store leaves cache_changed false.
                changes = kept.changes_since(*cache->store);
                cache_changed = !kept.same_content_as(*cache->store);
            }
            if (output == Output::Json) {
                // The records go as they are written (the large sections on the reclaimer's
                // threads, meanwhile), and their memory back to the system before the text
                // is copied into the bytes object.
                encode_json(std::move(std::get<ResultDocument>(outcome)), text, &reclaimer);
                reclaimer.join();
            } else {
                // The dict is built only after the lock is retaken, since it creates Python
                // objects.
                document.emplace(std::move(std::get<ResultDocument>(outcome)));
            }
        }
    } catch (const AnalysisStopped&) {
        failure = Failure::Stopped;
    } catch (const std::bad_alloc&) {
        failure = Failure::Memory;
    } catch (const std::exception& fault) {
        failure = Failure::Fault;
        message = fault.what();
    } catch (...) {
        failure = Failure::Fault;
        message = "unknown internal fault";
    }
    // Retaken before the callables' references are released and before any error is set.
    session.take_lock();
    Py_XDECREF(progress);
    Py_XDECREF(file_progress);
    Py_XDECREF(calls_ready);

    // An interrupt or an exception from a callable wins over any other outcome. A stop
    // is answered at once: the model is still being freed, and that finishes on its own.
    if (session.restore_pending()) {
        // Nothing waits for the reclaimer's threads before returning. The cache keeps its old
        // store, and this run's facts are discarded.
        reclaimer.detach();
        return nullptr;
    }
    PyObject* result = nullptr;
    switch (failure) {
        case Failure::None:
            // The document is complete; a warning says when its flows may not be.
            if (tracing_capped && PyErr_WarnEx(PyExc_RuntimeWarning, kTracingCappedWarning, 1) < 0) break;
            if (output == Output::Json) {
                result = PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
            } else {
                try {
                    // Conversion frees the records as it goes. A std::bad_alloc becomes
                    // MemoryError; other failures return null with their own error set.
                    result = document_to_dict(*document, form, &reclaimer);
                } catch (const std::bad_alloc&) {
                    PyErr_NoMemory();
                }
            }
            // The cache takes this run's facts only when a result exists; every failure leaves its
            // store and changes as they were.
            if (result && cache) {
                try {  // the previous facts go with the model, off this thread where they can
                    // The old store moves to the heap so that the settling thread, rather than
                    // this thread, can free it. If that allocation fails, the old facts are freed
                    // by the move-assignment below.
                    replaced = std::make_unique<FactStore>(std::move(*cache->store));
                } catch (const std::bad_alloc&) {
                    // Freed here by the assignment.
                }
                *cache->store = std::move(kept);
                *cache->changes = std::move(changes);
                // Sticky: once a run has changed the facts, later identical runs do not clear the
                // flag.
                cache->changed_since_load = cache->changed_since_load || cache_changed;
            }
            break;
        // A failed phase surfaces as RuntimeError with the engine's message.
        case Failure::Phase: PyErr_SetString(PyExc_RuntimeError, message.c_str()); break;
        case Failure::Stopped:
            reclaimer.detach();
            // A stop with no kept exception, such as one signalled by the engine itself, is
            // reported as KeyboardInterrupt.
            PyErr_SetNone(PyExc_KeyboardInterrupt);
            return nullptr;
        case Failure::Memory: PyErr_NoMemory(); break;
        // engine_error is the module's EngineError class, kept in its state.
        case Failure::Fault: PyErr_SetString(engine_error, message.c_str()); break;
    }
    // The cache is laid out anew once the model is gone, so that what the engine freed goes back
    // to the system: the caller keeps only the result and the cache. With a result and a cache,
    // that is left to a thread of its own, which the cache waits for before its store is used
    // again: the caller goes on with the result meanwhile.
    if (result && cache) {
        try {
            FactStore* store = cache->store;
            // Starting a thread can throw (std::system_error or std::bad_alloc). The thread runs
            // after run has returned, and settle_fact_cache joins it before the store is touched
            // again. Its order is: wait for the model's freeing, drop the old facts, compact the
            // store, then hand free memory back.
            cache->settling = new std::thread([finishing = std::move(owned_reclaimer),
                                               previous = std::move(replaced), store]() mutable {
                finishing->join();
                previous.reset();
                store->compact();
                return_free_memory();
            });
            return result;
        } catch (...) {
            // No thread: done here. The reclaimer was not handed over (the lambda was not made)
            // or is back in a lambda that is already gone, having joined its threads.
        }
    }
    // Reached on every failure that was not detached, and on success without a cache or when the
    // thread could not start. The same cleanup runs here, blocking the caller but with the lock
    // released.
    Py_BEGIN_ALLOW_THREADS
    if (owned_reclaimer) owned_reclaimer->join();
    replaced.reset();
    // Compacting happens only when the cache took this run's facts.
    if (result && cache) cache->store->compact();
    return_free_memory();
    Py_END_ALLOW_THREADS
    return result;
}

PyObject* analyze(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return run(self, args, nargs, kwnames, Output::Dict);
}

PyObject* analyze_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return run(self, args, nargs, kwnames, Output::Json);
}

// The engine's version text as a Python str.
PyObject* version(PyObject*, PyObject*) { return PyUnicode_FromString(kEngineVersion); }

// The parameter text shared by both functions' docstrings.
#define ANALYZE_PARAMETERS                                                                                 \
    "\n"                                                                                                   \
    "path: the repository folder, a str or any os.PathLike.\n"                                             \
    "config: a PyAnalysisConfig, or None for the defaults; its repo_path is replaced by path.\n"           \
    "progress: called as progress(phase, description) before each of the six phases.\n"                    \
    "threads: worker threads for parsing and clustering; None means the TESSARON_THREADS environment\n"   \
    "    variable when set, else the number of cores this process may use; 1 does one thing at a\n"       \
    "    time. The result does not depend on it.\n"                                                       \
    "file_progress: called as file_progress(done, total) while files are parsed, about ten times\n"        \
    "    a second and once at the end with done == total.\n"                                               \
    "cache: a FactCache holding what earlier runs on this repository extracted from each file; only\n"    \
    "    files changed since are read and parsed again, and the cache takes this run's facts.\n"         \
    "calls_ready: with a cache, called as calls_ready(delta) once the calls are resolved, before the\n"   \
    "    communities and flows, when the cache's previous run was given a calls_ready too. delta is a\n"  \
    "    dict: 'symbols' and 'calls', the records (as in the document) that the previous document\n"    \
    "    lacked; 'symbols_removed' and 'calls_removed', the positions in the previous document's\n"      \
    "    lists of the records that are gone.\n"                                                         \
    "call_columns: when true (analyze only), 'calls' is an empty list and 'call_columns' holds the\n"   \
    "    calls by field instead: 'from' and 'to' as native int64 bytes of positions in the symbols,\n"   \
    "    'confidence' as native float64 bytes, 'line' as native int64 bytes, 'tier' and 'reason' as\n"  \
    "    lists of texts (tessaron.query.CodeMap reads either form). Calls whose ends are not all\n"     \
    "    symbols of the document stay records.\n"                                                      \
    "symbol_columns: when true (analyze only), 'symbols' is an empty list and 'symbol_columns' holds\n"  \
    "    the symbols by field instead: 'id', 'name', 'type', 'file', 'visibility', 'parent' and\n"       \
    "    'language' as lists (a missing parent or language is None; apart from names, a text that\n"    \
    "    repeats is one object), 'line' as native int64 bytes and 'exported' as bytes of 0 or 1, all\n" \
    "    in the symbols' order; 'community' as native int64 bytes, each symbol's community (the\n"      \
    "    position of the first community that lists it, -1 for none).\n"                                \
    "import_columns: when true (analyze only), 'file_imports' of 'imports' is an empty list and\n"      \
    "    'file_import_columns' beside it holds the file imports by field instead: 'from', 'to' and\n"   \
    "    'statement' as lists of texts in the imports' order (a file that repeats is one object).\n"    \
    "overlay: a dict of repository paths ('/'-separated) to contents (str or bytes) read in place of\n" \
    "    the files' own, e.g. an editor's unsaved buffers; a path counts only for a file found on disk.\n" \
    "    Nothing is written. With a cache, a file's facts follow what was read (buffer or disk).\n"     \
    "\n"                                                                                                   \
    "Exceptions of the Exception family raised by progress, file_progress or calls_ready are ignored;\n"                \
    "KeyboardInterrupt and SystemExit stop the analysis and propagate. The interpreter lock is\n"          \
    "released while the engine works, so other threads run and Ctrl-C stops the analysis\n"                \
    "(KeyboardInterrupt). An internal fault raises EngineError, exhausted memory MemoryError."

}  // namespace

// Binds def with the module as self and the module's name as __module__. The function keeps a
// pointer to def, hence the static definitions below.
PyObject* module_function(PyObject* module, PyMethodDef* def) {
    PyObject* name = PyModule_GetNameObject(module);
    if (!name) return nullptr;
    PyObject* function = PyCFunction_NewEx(def, module, name);
    Py_DECREF(name);
    return function;
}

PyObject* make_analyze_function(PyObject* module) {
    // A fast-call-with-keywords function has the vectorcall signature rather than PyCFunction's,
    // so it is cast through a generic function pointer. The "--" line after the signature gives
    // the function its text signature.
    static PyMethodDef def = {
        "analyze", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(analyze)),
        METH_FASTCALL | METH_KEYWORDS,
        "analyze(path, config=None, progress=None, *, threads=None, file_progress=None, cache=None, "
        "calls_ready=None, call_columns=False, symbol_columns=False, import_columns=False, overlay=None)\n--\n\n"
        "Analyse a source code repository and return the result as a Python dict.\n" ANALYZE_PARAMETERS};
    return module_function(module, &def);
}

PyObject* make_analyze_json_function(PyObject* module) {
    static PyMethodDef def = {
        "analyze_json", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(analyze_json)),
        METH_FASTCALL | METH_KEYWORDS,
        "analyze_json(path, config=None, progress=None, *, threads=None, file_progress=None, cache=None, "
        "calls_ready=None, call_columns=False, symbol_columns=False, import_columns=False, overlay=None)\n--\n\n"
        "Analyse a source code repository and return the result as compact JSON text (UTF-8 bytes).\n"
        "\n"
        "json.loads of the text equals what analyze returns (apart from the timings in metadata).\n"
        ANALYZE_PARAMETERS};
    return module_function(module, &def);
}

// The repository path as bytes (see bindings.h): a str is encoded as UTF-8 (file names that are
// not UTF-8 come back from os.fsdecode as escapes and are restored); an
// os.PathLike gives its os.fspath, bytes decoded as os.fsdecode does.
bool path_bytes(PyObject* path, std::string& out) {
    PyObject* text = nullptr;
    if (PyUnicode_Check(path)) {
        text = Py_NewRef(path);
    } else if (!PyBytes_Check(path) && PyObject_HasAttrString(path, "__fspath__")) {
        PyObject* fs = PyOS_FSPath(path);
        if (!fs) {
            name_type_error("path");
            return false;
        }
        // Bytes from __fspath__ are decoded as the file system does, and then re-encoded below as
        // UTF-8 like any str.
        text = PyBytes_Check(fs) ? PyUnicode_DecodeFSDefaultAndSize(PyBytes_AS_STRING(fs), PyBytes_GET_SIZE(fs))
                                 : Py_NewRef(fs);
        Py_DECREF(fs);
        if (!text) return false;
    } else {
        PyErr_Format(PyExc_TypeError, "expected str or os.PathLike object, not %s", Py_TYPE(path)->tp_name);
        name_type_error("path");
        return false;
    }
    PyObject* encoded = PyUnicode_AsEncodedString(text, "utf-8", "surrogateescape");
    Py_DECREF(text);
    if (!encoded) return false;
    out.assign(PyBytes_AS_STRING(encoded), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded)));
    Py_DECREF(encoded);
    return true;
}

namespace {

PyObject* is_test_path(PyObject*, PyObject* arg) {
    if (!PyUnicode_Check(arg)) {
        PyErr_Format(PyExc_TypeError, "path must be str, not %s", Py_TYPE(arg)->tp_name);
        return nullptr;
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(arg, &size);
    // Answers False rather than raising, after clearing the encoding error.
    if (!text) {  // a lone surrogate: such a path is not one of a walk's display paths
        PyErr_Clear();
        Py_RETURN_FALSE;
    }
    return PyBool_FromLong(tessaron::is_test_path(std::string_view(text, static_cast<std::size_t>(size))));
}

}  // namespace

PyObject* make_is_test_path_function(PyObject* module) {
    static PyMethodDef def = {
        "is_test_path", is_test_path, METH_O,
        "is_test_path(path)\n--\n\n"
        "Whether a repository path holds test code, by the rule that keeps test code out of the entry points."};
    return module_function(module, &def);
}

namespace {

PyObject* map_large_blocks_apart(PyObject*, PyObject* arg) {
    // Requires an int; a conversion failure returns its error as it stands.
    const Py_ssize_t threshold = PyLong_AsSsize_t(arg);
    if (threshold == -1 && PyErr_Occurred()) return nullptr;
    if (threshold <= 0) {
        PyErr_SetString(PyExc_ValueError, "threshold must be positive");
        return nullptr;
    }
    // Zero and negative thresholds were refused above, so the cast to size_t keeps the value.
    return PyBool_FromLong(tessaron::map_large_blocks_apart(static_cast<std::size_t>(threshold)));
}

PyObject* return_free_memory(PyObject*, PyObject*) {
    // The lock is released while the allocator works so that other Python threads can run.
    Py_BEGIN_ALLOW_THREADS
    tessaron::return_free_memory();
    Py_END_ALLOW_THREADS
    Py_RETURN_NONE;
}

}  // namespace

PyObject* make_map_large_blocks_apart_function(PyObject* module) {
    static PyMethodDef def = {
        "map_large_blocks_apart", map_large_blocks_apart, METH_O,
        "map_large_blocks_apart(threshold)\n--\n\n"
        "For a long-lived process (a server): memory blocks of threshold bytes and more are mapped on\n"
        "their own and go back to the system when freed, instead of staying in the allocator's heaps\n"
        "once it raised its threshold after an analysis freed its large blocks. Affects the whole\n"
        "process. Returns whether the allocator took the setting."};
    return module_function(module, &def);
}

PyObject* make_return_free_memory_function(PyObject* module) {
    static PyMethodDef def = {
        "return_free_memory", return_free_memory, METH_NOARGS,
        "return_free_memory()\n--\n\n"
        "Hands the memory that is free in the allocator's heaps back to the system (where the allocator\n"
        "can), for a long-lived process once it has let go of a large result."};
    return module_function(module, &def);
}

// The version function takes no arguments and returns the engine's version text.
PyObject* make_version_function(PyObject* module) {
    static PyMethodDef def = {"version", version, METH_NOARGS, "version()\n--\n\nReturn the Tessaron engine version."};
    return module_function(module, &def);
}

}  // namespace tessaron::py
