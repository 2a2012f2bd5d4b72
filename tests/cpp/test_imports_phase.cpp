// Import resolution over hand-made import statements; project files and go.mod are
// written to a temporary repository, since the phase reads those from disk.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "phases/imports.h"

using namespace tessaron;
namespace fs = std::filesystem;

namespace {

using Edges = std::vector<std::pair<std::string, std::string>>;

// A repository in a temporary directory, its file nodes and what parsing extracted.
class Repo {
public:
    // mkdtemp rewrites the six X characters in place through pattern.data(), so the string must
    // stay writable. If mkdtemp fails, root stays empty and RepoRoot::open receives the empty
    // string as the repository path.
    Repo() {
        std::string pattern = (fs::temp_directory_path() / "tessaron-imports-XXXXXX").string();
        if (mkdtemp(pattern.data())) root = pattern;
        config.repo_path = root.string();
        context.root = RepoRoot::open(config.repo_path);
    }
    // An empty root means mkdtemp failed, so nothing is removed. The error_code overload keeps a
    // failed cleanup from throwing out of a destructor.
    ~Repo() {
        std::error_code ec;
        if (!root.empty()) fs::remove_all(root, ec);
    }

    // A file node, with the language of its extension's analyzer when it has one, found
    // on disk under `disk_path` (the path itself unless given).
    void file(const std::string& path, const std::string& disk_path = "") {
        // The language comes from the analyzer registered for the extension. A path such as go.mod
        // or README.md gets a language only if some analyzer claims its extension.
        const auto* analyzer = context.registry.analyzer_for_extension(file_extension(path));
        std::optional<std::string> language;
        if (analyzer) language = std::string(analyzer->language_name());
        // The node count is compared before and after add_file. The path is entered in
        // context.files only when the count grew, so calling file() twice with one path lists it
        // once.
        const std::size_t before = context.graph.node_count();
        const NodeIndex node = context.graph.add_file(FileNode{path, language, 1, 1});
        if (context.graph.node_count() != before)
            context.files.push_back(SourceFile{node, disk_path.empty() ? path : disk_path});
    }

    // Each path doubles as its own on-disk name.
    void files(std::initializer_list<const char*> paths) {
        for (const auto* p : paths) file(p);
    }

    // A file node whose content is on disk, under `disk_path` when given.
    void disk_file(const std::string& path, const std::string& content, const std::string& disk_path = "") {
        // The content goes under disk_path when one is given, which lets a test make the display
        // path and the real file differ. Binary mode keeps "\r\n" in go.mod content exactly as
        // written.
        const fs::path full = root / (disk_path.empty() ? path : disk_path);
        fs::create_directories(full.parent_path());
        std::ofstream(full, std::ios::binary) << content;
        file(path, disk_path);
    }

    // The symbol is registered twice, as a graph node and in the symbol table, both under the id
    // "path:name", for example "src/App/A.cs:Acme.Shared". Namespace symbols are also recorded as
    // declarations, and the .NET resolution reads those.
    void symbol(const std::string& path, const std::string& name, SymbolKind kind = SymbolKind::Class) {
        const std::string id = path + ":" + name;
        context.graph.add_symbol(SymbolNode{id, name, std::string(display(kind)), path, "public", std::nullopt,
                                            std::nullopt, std::nullopt, 1, false});
        Symbol s;
        s.id = id;
        s.name = name;
        s.kind = kind;
        s.file = path;
        context.symbols.register_symbol(s);
        if (kind == SymbolKind::Namespace) context.namespaces.record_declaration(name, path);
    }

    // The import statements the parsing pass extracted from one file; the statement
    // text is the module unless given.
    void imports(const std::string& path, std::vector<std::pair<std::string, std::string>> modules) {
        FileFacts facts;
        facts.path = path;
        facts.extension = std::string(file_extension(path));
        facts.analyzer = context.registry.analyzer_for_extension(facts.extension);
        for (auto& [module, statement] : modules)
            facts.imports.push_back(ImportStatement{"", statement.empty() ? module : statement, module, 1});
        context.parsed_files.push_back(std::move(facts));
    }

    // Shorthand for a file with a single import statement.
    void imports(const std::string& path, const std::string& module, const std::string& statement = "") {
        imports(path, std::vector<std::pair<std::string, std::string>>{{module, statement}});
    }

    // The phase must return an empty optional, meaning no error. Edges are collected in graph
    // order, so tests compare both order and duplicates.
    Edges run() {
        EXPECT_FALSE(run_imports_phase(config, context).has_value());
        Edges out;
        for (const auto& i : context.graph.file_imports()) out.emplace_back(i.from, i.to);
        return out;
    }

    // The path stays empty when creating the temporary directory failed.
    fs::path root;
    AnalysisConfig config;
    AnalysisContext context;
};

// Inherits Repo so TEST_F bodies can call file(), imports() and run() directly, with a fresh
// temporary repository for each test.
class ImportsFixture : public ::testing::Test, protected Repo {};

// One importing file, one statement, a set of repository files: the targets expected.
struct ResolveCase {
    const char* from;
    const char* module;
    std::vector<const char*> repository;
    std::vector<const char*> targets;
    // Empty means the statement text is the module itself.
    const char* statement = "";
};

// Every case gets its own Repo, so cases share no files or state. The importer is added first,
// then the repository files in listed order. Expected edges all start at the importer, in the
// order the targets are listed.
void run_cases(const std::vector<ResolveCase>& cases) {
    for (const auto& c : cases) {
        Repo fixture;
        fixture.file(c.from);
        for (const auto* p : c.repository) fixture.file(p);
        fixture.imports(c.from, c.module, c.statement);
        Edges want;
        for (const auto* t : c.targets) want.emplace_back(c.from, t);
        EXPECT_EQ(fixture.run(), want) << c.from << " imports " << c.module;
    }
}

// Traced case "a/../../b/./c/..": "a" is popped by the first "..", the second ".." has nothing
// left and is dropped, "." is skipped, and "c" is popped, leaving "b". A leading slash survives
// ("/x/../y" gives "/y"). Backslashes count as separators, and doubled separators fold into one.
TEST(NormalizePath, FoldsDotsAndSlashes) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"src/a/../b.h", "src/b.h"}, {"a/./b//c", "a/b/c"},   {"/x/../y", "/y"},
        {"../../z", "z"},            {"src\\a\\..\\b.h", "src/b.h"}, {"a/b/", "a/b"},
        {"./", ""},                  {"\\\\srv\\x", "/srv/x"},  {"a/../../b/./c/..", "b"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalize_path(in), out) << in;
}

// A quoted include tries the importer's folder before the repository root, so src/util.h beats
// util.h. An angle-bracket include resolves nothing even when matching files exist. A quoted
// include whose only candidate is the importer itself gives no edge.
TEST(ImportRules, CIncludes) {
    run_cases({
        {"src/main.c", "util.h", {"src/util.h", "util.h"}, {"src/util.h"}, "#include \"util.h\""},
        {"src/main.c", "util.h", {"util.h"}, {"util.h"}, "#include \"util.h\""},
        {"src/main.c", "util.h", {"src/util.h", "util.h"}, {}, "#include <util.h>"},
        {"src/a/main.cpp", "../inc/x.hpp", {"src/inc/x.hpp"}, {"src/inc/x.hpp"}, "#include \"../inc/x.hpp\""},
        // At the root the first candidate is the text as written, the second its normal form.
        {"main.c", "lib/../util.h", {"util.h"}, {"util.h"}, "#include \"lib/../util.h\""},
        {"src/main.c", "main.c", {}, {}, "#include \"main.c\""},
    });
}

// The package path from the root, com/acme/Order.java, is tried first. Failing that, a file named
// after the last segment is taken. In the second case x/Order.java, added earlier, wins over the
// Maven-style path. A package-only import such as com.acme gives nothing.
TEST(ImportRules, Java) {
    run_cases({
        {"src/App.java", "com.acme.Order", {"com/acme/Order.java", "src/main/java/com/acme/Order.java"},
         {"com/acme/Order.java"}},
        {"src/App.java", "com.acme.Order", {"x/Order.java", "src/main/java/com/acme/Order.java"},
         {"x/Order.java"}},
        // The importing file itself is passed over in the by-name list ...
        {"a/Order.java", "com.acme.Order", {"b/Order.java"}, {"b/Order.java"}},
        // ... but a package path that is the importing file stops the search.
        {"com/acme/Order.java", "com.acme.Order", {"b/Order.java"}, {}},
        {"src/App.java", "com.acme", {"com/acme/Order.java"}, {}},
        {"src/App.java", "Order", {"z/Order.java"}, {"z/Order.java"}},
    });
}

// crate:: starts at the repository root, not at src. Each path is probed as name.rs, then
// name/mod.rs, then with its last segment dropped, so "util/fmt/mod.rs" beats "util.rs". Each
// super climbs one folder from the importer's own folder: src/api/handlers.rs with super:: lands
// in src, and extra supers stop at the root. A bare path is tried next to the importer before the
// root. std:: and an empty "crate::" resolve nothing.
TEST(ImportRules, Rust) {
    run_cases({
        {"src/lib.rs", "crate::util::fmt", {"util/fmt.rs", "src/util/fmt.rs"}, {"util/fmt.rs"}},
        {"src/lib.rs", "crate::util::fmt", {"util/fmt/mod.rs", "util.rs"}, {"util/fmt/mod.rs"}},
        {"src/lib.rs", "crate::util::fmt", {"util.rs", "util/mod.rs"}, {"util.rs"}},
        {"src/lib.rs", "crate::util::fmt", {"util/mod.rs"}, {"util/mod.rs"}},
        {"src/api/handlers.rs", "super::model::User", {"src/model.rs", "src/model/mod.rs"}, {"src/model.rs"}},
        {"src/api/handlers.rs", "super::model::User", {"src/model/User/mod.rs"}, {"src/model/User/mod.rs"}},
        {"src/api/v1/h.rs", "super::super::db", {"src/db.rs", "src/api/db.rs"}, {"src/db.rs"}},
        {"src/a.rs", "super::super::super::top", {"top.rs"}, {"top.rs"}},
        {"src/api/mod.rs", "self::routes::get", {"src/api/routes.rs"}, {"src/api/routes.rs"}},
        {"src/main.rs", "config::Settings", {"src/config.rs", "config.rs"}, {"src/config.rs"}},
        {"src/main.rs", "std::collections::HashMap", {"src/std/collections.rs", "src/std.rs"}, {}},
        {"src/main.rs", "crate::", {"src/main.rs"}, {}},
    });
}

// One leading dot means the importer's folder, and each further dot climbs one level. From
// a/b/c.py, "..pkg" looks in a, and "...x.y" reaches the root, where climbing stops. A module file
// beats a package's __init__.py. Absolute names are probed from the root first, so os/path.py wins
// over a/b/os/path.py. A lone "." from a root-level file finds nothing.
TEST(ImportRules, Python) {
    run_cases({
        {"a/b/c.py", "..pkg", {"a/pkg.py", "a/pkg/__init__.py"}, {"a/pkg.py"}},
        {"a/b/c.py", "..pkg", {"a/pkg/__init__.py"}, {"a/pkg/__init__.py"}},
        {"a/b/c.py", ".", {"a/b/__init__.py", "a/__init__.py"}, {"a/b/__init__.py"}},
        {"c.py", ".", {"__init__.py"}, {}},
        {"a/b/c.py", "...x.y", {"x/y.py"}, {"x/y.py"}},
        {"a/b/c.py", "....x", {"x.py"}, {"x.py"}},
        {"a/b/c.py", ".sibling", {"a/b/sibling.py"}, {"a/b/sibling.py"}},
        {"a/b/c.py", "os.path", {"os/path.py", "a/b/os/path.py"}, {"os/path.py"}},
        {"a/b/c.py", "os.path", {"os/path/__init__.py"}, {"os/path/__init__.py"}},
        {"a/b/c.py", "json", {}, {}},
    });
}

TEST(ImportRules, TypeScriptProbesInOrder) {
    const std::vector<const char*> all = {"src/utils",          "src/utils.ts",        "src/utils.tsx",
                                          "src/utils.js",       "src/utils.jsx",       "src/utils/index.ts",
                                          "src/utils/index.tsx", "src/utils/index.js", "src/utils/index.jsx"};
    // Each probe is found only once every earlier one is missing.
    std::vector<ResolveCase> cases;
    // Case i keeps only all[i] and the probes after it, and expects all[i]. For i = 5 the
    // repository starts at src/utils/index.ts, which must beat the four index variants after it.
    for (std::size_t i = 0; i < all.size(); ++i)
        cases.push_back({"src/app.ts", "./utils", std::vector<const char*>(all.begin() + i, all.end()), {all[i]}});
    run_cases(cases);
    // "../lib/x" from src/deep lands in src/lib. A climb above the root stays at the root, so
    // app.js finds outside.js. Bare package names, absolute paths and "@/" aliases give no edge.
    run_cases({
        {"app.ts", "./utils", {"utils.ts", "src/utils.ts"}, {"utils.ts"}},
        {"src/deep/app.tsx", "../lib/x", {"src/lib/x.tsx"}, {"src/lib/x.tsx"}},
        {"app.js", "../outside", {"outside.js"}, {"outside.js"}},
        {"src/app.ts", "react", {"react.ts", "src/react.ts"}, {}},
        {"src/app.ts", "/abs/x", {"abs/x.ts"}, {}},
        {"src/app.ts", "@/x", {"src/x.ts"}, {}},
    });
}

TEST_F(ImportsFixture, GoPackagesOfTheRootModule) {
    // A comment line, CRLF endings and padding around the module path still yield module
    // example.com/app.
    disk_file("go.mod", "// comment\r\n  module   example.com/app  \r\n\r\ngo 1.22\r\n");
    files({"internal/db/conn.go", "main.go", "internal/db/query.go", "internal/db/sub/x.go", "util.go",
           "internal/db/README.md"});
    // A package import targets the .go files directly in the package folder, in the order they
    // were added. Subfolders, non-Go files and the importer itself are excluded. The module path
    // alone names the root folder, so main.go gets util.go but not itself. fmt and github.com/x/y
    // resolve to nothing.
    imports("main.go", {{"example.com/app/internal/db", "example.com/app/internal/db"},
                        {"example.com/app", "example.com/app"},
                        {"fmt", "fmt"},
                        {"github.com/x/y", "github.com/x/y"}});
    imports("internal/db/query.go", "example.com/app/internal/db");
    const Edges want = {{"main.go", "internal/db/conn.go"},
                        {"main.go", "internal/db/query.go"},
                        {"main.go", "util.go"},
                        {"internal/db/query.go", "internal/db/conn.go"}};
    EXPECT_EQ(run(), want);
}

// Every go.mod with a module line roots a module at its folder; an import goes through
// the module with the longest path that it equals or continues with "/".
TEST(ImportRules, GoNestedModulesLongestMatch) {
    // The module path declared in both plugins/go.mod and plugins2/go.mod maps only to plugins.
    // tools/go.mod has no module line, broken/go.mod has no file on disk, and the invalid-byte
    // module path resolves nothing.
    const std::vector<std::pair<const char*, std::vector<const char*>>> cases = {
        {"example.com/app/a", {"a/a.go"}},
        {"example.com/app/api", {"api/x.go"}},
        {"example.com/app/api/v1", {"api/v1/v.go"}},
        {"example.com/plugins", {"plugins/p.go"}},
        {"example.com/appx/z", {}},  // not a module boundary
        {"example.com/app/api/nothing", {}},
        {"example.com/other/x", {}},
        {"\xff\xfe/app", {}},
    };
    for (const auto& [module, targets] : cases) {
        // A fresh Repo rebuilds the same layout for each case, so results cannot leak between
        // imports.
        Repo fixture;
        fixture.disk_file("go.mod", "module example.com/app\n");
        fixture.disk_file("api/go.mod", "module example.com/app/api\n");
        fixture.disk_file("plugins/go.mod", "module example.com/plugins\n");
        fixture.disk_file("plugins2/go.mod", "module example.com/plugins\n");
        fixture.disk_file("tools/go.mod", "go 1.21\n");
        fixture.file("broken/go.mod");
        fixture.disk_file("bad/go.mod", "module \xff\xfe/app\n");
        fixture.files({"main.go", "a/a.go", "api/x.go", "api/v1/v.go", "plugins/p.go", "plugins2/q.go", "x/z/z.go",
                       "bad/b.go"});
        fixture.imports("main.go", module);
        Edges want;
        for (const auto* t : targets) want.emplace_back("main.go", t);
        EXPECT_EQ(fixture.run(), want) << module;
    }
}

// A go.mod in a subfolder alone: its module's packages are folders below it.
TEST_F(ImportsFixture, GoModuleBelowTheRoot) {
    // Packages of this module live below svc, so store/s.go at the root is never chosen. The
    // module path itself names svc, whose only .go file is the importer, so it gives no edge.
    disk_file("svc/go.mod", "module example.com/svc\n");
    files({"svc/main.go", "svc/store/s.go", "store/s.go"});
    imports("svc/main.go", {{"example.com/svc/store", ""}, {"example.com/svc", ""}});
    EXPECT_EQ(run(), (Edges{{"svc/main.go", "svc/store/s.go"}}));
}

// go.mod and project files are read by the on-disk name the walk found, never by the
// display path, which may name another file.
TEST_F(ImportsFixture, ModuleAndProjectFilesAreReadByTheirOnDiskName) {
    // The real files sit under backslash names, while decoys with the wrong content are written at
    // the display paths. Only reading by the walk's disk name gives example.com/right and the
    // package "Right".
    disk_file("sub/go.mod", "module example.com/right\n", "sub\\go.mod");
    disk_file("p/P.csproj", "<Project><ItemGroup><PackageReference Include=\"Right\" /></ItemGroup></Project>",
              "p\\P.csproj");
    fs::create_directories(root / "sub");
    std::ofstream(root / "sub" / "go.mod") << "module example.com/wrong\n";
    fs::create_directories(root / "p");
    std::ofstream(root / "p" / "P.csproj") << "<Project><ItemGroup><PackageReference Include=\"Wrong\" /></ItemGroup></Project>";
    files({"sub/main.go", "sub/lib/l.go"});
    imports("sub/main.go", {{"example.com/right/lib", ""}, {"example.com/wrong/lib", ""}});
    EXPECT_EQ(run(), (Edges{{"sub/main.go", "sub/lib/l.go"}}));
    ASSERT_EQ(context.graph.package_references().size(), 1u);
    EXPECT_EQ(context.graph.package_references()[0].package, "Right");
}

// Without any go.mod there is no module, so even a matching folder yields nothing.
TEST_F(ImportsFixture, GoWithoutModuleResolvesNothing) {
    files({"a/a.go", "main.go"});
    imports("main.go", "example.com/app/a");
    EXPECT_TRUE(run().empty());
}

TEST_F(ImportsFixture, DotNetNamespacesSymbolsAndOwningProjects) {
    disk_file("src/Orders/Orders.csproj",
              "<Project><PropertyGroup><RootNamespace>Acme.Orders</RootNamespace></PropertyGroup></Project>");
    disk_file("src/Web/Web.vbproj", "<Project></Project>");  // root namespace: Web
    files({"src/Orders/Empty.cs", "src/Orders/Model/Order.cs", "src/Orders/Api.cs", "src/App/A.cs",
           "src/App/B.cs", "src/App/Program.cs", "src/Web/Home.vb"});
    symbol("src/Orders/Model/Order.cs", "Order");
    symbol("src/Orders/Api.cs", "Api");
    symbol("src/Web/Home.vb", "Home");
    for (const auto* f : {"src/App/A.cs", "src/App/B.cs", "src/App/Program.cs"})
        symbol(f, "Acme.Shared", SymbolKind::Namespace);
    symbol("src/Orders/Api.cs", "Acme.Orders.Local", SymbolKind::Class);
    symbol("src/App/Program.cs", "Acme.Orders.Local", SymbolKind::Namespace);
    symbol("src/App/A.cs", "Acme.Orders.Order", SymbolKind::Class);
    // Acme.Shared is declared as a namespace in A.cs, B.cs and Program.cs, so it gives edges to
    // A.cs and B.cs, with the importer skipped. For Acme.Orders.Services, the owning project
    // Acme.Orders yields Order.cs, the first added file with symbols, because Empty.cs has none.
    imports("src/App/Program.cs", {{"Acme.Shared", "using Acme.Shared"},
                                   {"Acme.Orders.Local", ""},        // declared only here: stops
                                   {"Order", ""},                    // a symbol name
                                   {"Acme.Orders.Order", ""},        // symbols come before projects
                                   {"Acme.Orders.Services", ""},     // the project's first file with symbols
                                   {"Acme.Ordersx", ""},             // not a dotted prefix: nothing
                                   {"System.Linq", ""}});
    imports("src/Web/Home.vb", "Web.Models");  // owning project, but its only file is the importer
    const Edges want = {{"src/App/Program.cs", "src/App/A.cs"},
                        {"src/App/Program.cs", "src/App/B.cs"},
                        {"src/App/Program.cs", "src/Orders/Model/Order.cs"},
                        {"src/App/Program.cs", "src/App/A.cs"},
                        {"src/App/Program.cs", "src/Orders/Model/Order.cs"}};
    EXPECT_EQ(run(), want);
    // The edge keeps the statement text, not the module.
    EXPECT_EQ(context.graph.file_imports()[0].statement, "using Acme.Shared");
}

TEST_F(ImportsFixture, OwningProjectMatchesItsDirectoryAsPlainText) {
    disk_file("App/App.csproj", "<Project/>");
    disk_file("Root.csproj", "<Project><RootNamespace>Top</RootNamespace></Project>");
    files({"AppTests/T.cs", "App/X.cs", "Lib/Y.cs"});
    symbol("AppTests/T.cs", "T");
    symbol("App/X.cs", "X");
    symbol("Lib/Y.cs", "Y");
    file("Main.cs");
    imports("Main.cs", {{"App.Services", ""}, {"Top.Core", ""}});
    // Both imports resolve through an owning project to AppTests/T.cs. "App" is matched against
    // the path as plain text, so AppTests/T.cs, added before App/X.cs, qualifies. Root.csproj
    // takes its namespace Top from a RootNamespace outside any PropertyGroup.
    EXPECT_EQ(run(), (Edges{{"Main.cs", "AppTests/T.cs"}, {"Main.cs", "AppTests/T.cs"}}));
}

TEST_F(ImportsFixture, ProjectAndPackageReferencesComeFirst) {
    disk_file("src/App/App.csproj",
              "<Project>\n"
              "  <ItemGroup>\n"
              "    <ProjectReference Include=\"..\\Shared\\Shared.csproj\" />\n"
              "    <ProjectReference Include=\"../Data/./Data.csproj\" />\n"
              "    <PackageReference Include=\"Serilog\" Version=\"3.1.1\" />\n"
              "    <PackageReference Include=\"Dapper\" />\n"
              "  </ItemGroup>\n"
              "</Project>\n");
    // No project reference comes from the reference with invalid bytes, from Missing.csproj (which
    // has no file on disk) or from the upper-case .CSPROJ file. Root.vbproj yields one even
    // without a Project element.
    disk_file("src/Bad/Bad.csproj", "<Project><ProjectReference Include=\"\xff.csproj\" /></Project>");
    disk_file("Root.vbproj", "<ProjectReference Include=\"lib/Lib.vbproj\" />");
    file("src/Missing/Missing.csproj");
    disk_file("src/Upper.CSPROJ", "<ProjectReference Include=\"x.csproj\" />");
    files({"a.py", "b.py"});
    imports("a.py", "b");

    EXPECT_EQ(run(), (Edges{{"a.py", "b.py"}}));
    std::vector<std::vector<std::string>> projects;
    // Reference paths are resolved against the project's folder: "..\\Shared\\Shared.csproj" from
    // src/App becomes src/Shared/Shared.csproj, and "./" is folded away.
    for (const auto& r : context.graph.project_references()) projects.push_back({r.from, r.to, r.type});
    const std::vector<std::vector<std::string>> want_projects = {
        {"src/App/App.csproj", "src/Shared/Shared.csproj", "ProjectReference"},
        {"src/App/App.csproj", "src/Data/Data.csproj", "ProjectReference"},
        {"Root.vbproj", "lib/Lib.vbproj", "ProjectReference"}};
    EXPECT_EQ(projects, want_projects);
    std::vector<std::vector<std::string>> packages;
    for (const auto& r : context.graph.package_references()) packages.push_back({r.project, r.package, r.version});
    // A PackageReference without a Version attribute gets an empty version.
    const std::vector<std::vector<std::string>> want_packages = {{"src/App/App.csproj", "Serilog", "3.1.1"},
                                                                 {"src/App/App.csproj", "Dapper", ""}};
    EXPECT_EQ(packages, want_packages);

    // References of a project come before its packages, and all before the file imports.
    std::vector<std::size_t> kinds;
    // The payload's variant index tells edge kinds apart. The expected order is App.csproj's two
    // project references, its two packages, Root.vbproj's reference, then the single file import.
    for (const auto& e : context.graph.edges()) kinds.push_back(e.payload.index());
    const std::vector<std::size_t> want_kinds = {3, 3, 4, 4, 3, 1};
    EXPECT_EQ(kinds, want_kinds);
}

TEST_F(ImportsFixture, EveryResolvedStatementGivesItsOwnEdge) {
    files({"src/a.py", "src/b.py"});
    // ".b" is relative to src, while "src.b" is absolute from the root. All three statements reach
    // the same file, and each keeps its own edge and statement text.
    imports("src/a.py", {{".b", "from .b import x"}, {".b", "from .b import y"}, {"src.b", "import src.b"}});
    EXPECT_EQ(run(), (Edges{{"src/a.py", "src/b.py"}, {"src/a.py", "src/b.py"}, {"src/a.py", "src/b.py"}}));
    std::vector<std::string> statements;
    for (const auto& i : context.graph.file_imports()) statements.push_back(i.statement);
    EXPECT_EQ(statements, (std::vector<std::string>{"from .b import x", "from .b import y", "import src.b"}));
}

}  // namespace
