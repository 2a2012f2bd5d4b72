import pytest

from tessaron import _tessaron_native as native
from tessaron._tessaron_native import PyAnalysisConfig

FIELDS = ["repo_path", "output_path", "languages", "resolution", "max_processes", "max_depth",
          "max_branching", "min_steps", "exclude_patterns", "verbose", "quiet", "max_file_size",
          "max_community_size", "call_resolution"]


def test_module_members_and_docs():
    assert native.__doc__ == "Tessaron native analysis engine."
    members = [k for k in vars(native) if not k.startswith("__")]
    assert members[:5] == ["analyze", "version", "PyAnalysisConfig", "analyze_json", "EngineError"]
    # Services for the views built on a document: the test-path rule, the root-confined source reader,
    # the grouping the query indexes use and the server's allocator services.
    assert {"is_test_path", "read_sources", "group_by_key", "map_large_blocks_apart",
            "return_free_memory"} <= set(members[5:])
    assert native.version() == "0.3.3"
    signature = ("(path, config=None, progress=None, *, threads=None, file_progress=None, cache=None, "
                 "calls_ready=None, call_columns=False, symbol_columns=False, "
                 "import_columns=False, overlay=None)")
    assert native.analyze.__text_signature__ == native.analyze_json.__text_signature__ == signature
    assert native.analyze.__doc__.startswith(
        "Analyse a source code repository and return the result as a Python dict.\n")
    assert native.analyze_json.__doc__.startswith("Analyse a source code repository and return the result as "
                                                  "compact JSON text")
    assert issubclass(native.EngineError, RuntimeError) and native.EngineError.__module__ == "tessaron._tessaron_native"
    assert native.version.__text_signature__ == "()"
    assert native.version.__doc__ == "Return the Tessaron engine version."
    assert PyAnalysisConfig.__doc__.startswith("Python-visible analysis configuration.\n")
    assert PyAnalysisConfig.__text_signature__ == (
        "(repo_path='', output_path=None, languages=None, resolution=1.0, max_processes=75, max_depth=10, "
        "max_branching=4, min_steps=2, exclude_patterns=[], verbose=False, quiet=False, max_file_size=1000000, "
        "max_community_size=50, call_resolution='name')")


def test_class_shape():
    descriptors = [k for k, v in vars(PyAnalysisConfig).items() if type(v).__name__ == "getset_descriptor"]
    assert descriptors == FIELDS
    assert all(getattr(PyAnalysisConfig, f).__doc__ in ("", None) for f in FIELDS)
    with pytest.raises(TypeError):
        class Sub(PyAnalysisConfig):  # noqa: F841 - not a base type
            pass
    assert not hasattr(PyAnalysisConfig(), "__dict__")


def test_defaults():
    c = PyAnalysisConfig()
    assert [getattr(c, f) for f in FIELDS] == ["", None, None, 1.0, 75, 10, 4, 2, [], False, False, 1000000, 50,
                                              "name"]


def test_conversions_and_copies():
    c = PyAnalysisConfig("r", None, ("python", "go"), 2, exclude_patterns=["x"])
    assert c.languages == ["python", "go"] and c.resolution == 2.0 and isinstance(c.resolution, float)
    c.exclude_patterns.append("y")
    assert c.exclude_patterns == ["x"]
    c.languages = []
    assert c.languages == []
    c.output_path = ""
    assert c.output_path == ""
    c.max_depth = True  # an int subclass
    assert c.max_depth == 1


class Index:
    def __index__(self):
        return 7


def test_integer_index_conversion():
    c = PyAnalysisConfig(max_branching=Index())
    assert c.max_branching == 7


@pytest.mark.parametrize("field, value, error, message", [
    ("repo_path", None, TypeError, "argument 'repo_path': "),
    ("repo_path", 3, TypeError, "argument 'repo_path': "),
    ("output_path", b"x", TypeError, "argument 'output_path': "),
    ("languages", "python", TypeError, "argument 'languages': Can't extract `str` to `Vec`"),
    ("exclude_patterns", "docs", TypeError, "argument 'exclude_patterns': Can't extract `str` to `Vec`"),
    ("exclude_patterns", None, TypeError, "argument 'exclude_patterns': "),
    ("languages", ["ok", 3], TypeError, "argument 'languages': "),
    ("languages", 5, TypeError, "argument 'languages': "),
    ("resolution", "high", TypeError, "argument 'resolution': "),
    ("max_depth", -1, OverflowError, None),
    ("max_depth", 2**64, OverflowError, None),
    ("max_depth", 3.0, TypeError, "argument 'max_depth': "),
    ("max_file_size", "10", TypeError, "argument 'max_file_size': "),
    ("verbose", 1, TypeError, "argument 'verbose': "),
    ("quiet", None, TypeError, "argument 'quiet': "),
])
def test_refused_values(field, value, error, message):
    # The constructor and the setter apply the same rule.
    with pytest.raises(error) as raised:
        PyAnalysisConfig(**{field: value})
    if message is not None:
        assert str(raised.value).startswith(message)
        assert raised.type is error
        assert isinstance(raised.value.__cause__, TypeError)
    else:
        assert raised.type is error
    c = PyAnalysisConfig()
    before = getattr(c, field)
    with pytest.raises(error) as raised:
        setattr(c, field, value)
    if message is not None:
        assert str(raised.value).startswith(message)
    assert getattr(c, field) == before


def test_overflow_keeps_cpython_message():
    # CPython's own wording passes unchanged, not wrapped in "argument '...'".
    for value in (-1, 2**64):
        with pytest.raises(OverflowError) as raised:
            PyAnalysisConfig(max_depth=value)
        assert str(raised.value) and not str(raised.value).startswith("argument")


def test_binding_errors():
    with pytest.raises(TypeError):
        PyAnalysisConfig(*range(14))
    with pytest.raises(TypeError):
        PyAnalysisConfig(nonsense=1)
    with pytest.raises(TypeError):
        PyAnalysisConfig("a", repo_path="b")


def test_first_failure_wins_in_declaration_order():
    with pytest.raises(TypeError, match="argument 'repo_path'"):
        PyAnalysisConfig(max_community_size="x", repo_path=1)


def test_delete_refused():
    c = PyAnalysisConfig(quiet=True)
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        del c.quiet
    assert c.quiet is True


def test_raw_descriptor_on_wrong_object():
    descriptor = vars(PyAnalysisConfig)["max_depth"]
    with pytest.raises(TypeError, match="PyAnalysisConfig"):
        descriptor.__get__(5)
    with pytest.raises(TypeError, match="PyAnalysisConfig"):
        descriptor.__set__(5, 1)


def test_repr_lists_every_field_and_reads_back():
    assert repr(PyAnalysisConfig()) == (
        "PyAnalysisConfig(repo_path='', output_path=None, languages=None, resolution=1.0, max_processes=75, "
        "max_depth=10, max_branching=4, min_steps=2, exclude_patterns=[], verbose=False, quiet=False, "
        "max_file_size=1000000, max_community_size=50, call_resolution='name')")
    config = PyAnalysisConfig("r'\"", "o", ("go",), 0.5, 1, 2, 3, 4, ["vendor"], True, True, 5, 6)
    again = eval(repr(config), {"PyAnalysisConfig": PyAnalysisConfig})
    assert [getattr(again, f) for f in FIELDS] == [getattr(config, f) for f in FIELDS]
