// Prints the call graph Go's own type checker gives for a module's packages (test
// files left out), as pairs of declaration positions: "S" for static calls (closures
// folded into the function that declares them), "V" for the calls variable type
// analysis finds, dynamic ones included.
//
//	go run . DIR > pairs.tsv
package main

import (
	"bufio"
	"fmt"
	"os"
	"path/filepath"
	"strings"

	"golang.org/x/tools/go/callgraph"
	"golang.org/x/tools/go/callgraph/cha"
	"golang.org/x/tools/go/callgraph/static"
	"golang.org/x/tools/go/callgraph/vta"
	"golang.org/x/tools/go/packages"
	"golang.org/x/tools/go/ssa"
	"golang.org/x/tools/go/ssa/ssautil"
)

func main() {
	dir, err := filepath.Abs(os.Args[1])
	if err != nil {
		panic(err)
	}
	cfg := &packages.Config{Mode: packages.LoadAllSyntax, Tests: false, Dir: dir}
	pkgs, err := packages.Load(cfg, "./...")
	if err != nil {
		panic(err)
	}
	prog, _ := ssautil.AllPackages(pkgs, ssa.InstantiateGenerics)
	prog.Build()
	out := bufio.NewWriter(os.Stdout)
	defer out.Flush()
	where := func(fn *ssa.Function) string {
		for fn.Parent() != nil {
			fn = fn.Parent()
		}
		if o := fn.Origin(); o != nil {
			fn = o
		}
		if !fn.Pos().IsValid() {
			return ""
		}
		p := prog.Fset.Position(fn.Pos())
		rel, err := filepath.Rel(dir, p.Filename)
		if err != nil || strings.HasPrefix(rel, "..") {
			return ""
		}
		return fmt.Sprintf("%s:%d", rel, p.Line)
	}
	seen := map[string]bool{}
	emit := func(kind string, g *callgraph.Graph) {
		callgraph.GraphVisitEdges(g, func(e *callgraph.Edge) error {
			if e.Caller.Func == nil || e.Callee.Func == nil {
				return nil
			}
			a, b := where(e.Caller.Func), where(e.Callee.Func)
			if a == "" || b == "" {
				return nil
			}
			key := kind + "\t" + a + "\t" + b
			if !seen[key] {
				seen[key] = true
				fmt.Fprintln(out, key)
			}
			return nil
		})
	}
	emit("S", static.CallGraph(prog))
	out.Flush()
	emit("V", vta.CallGraph(ssautil.AllFunctions(prog), cha.CallGraph(prog)))
}
