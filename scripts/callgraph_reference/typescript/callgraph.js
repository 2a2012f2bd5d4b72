#!/usr/bin/env node
// Prints the call graph the TypeScript checker resolves over a project's own sources
// (.ts, .tsx, .js, .jsx; declaration files, node_modules and build output left out).
// Modules that are not installed simply stay untyped.
//
//   npm ci && node callgraph.js DIR > pairs.tsv
//
// One line per call site whose resolved declaration is in the project, tab-separated:
//   KIND  SITE  CALLERS  CALLEE  NAME
// KIND is C (a call, super(...) included), N (a `new`) or J (a JSX element, a component
// used as a call); SITE is file:line of the call; CALLERS are the positions (file:line)
// of the enclosing functions, methods, variables, fields and classes, innermost first,
// comma-separated ("-" at the top level of a file); CALLEE is the position of the
// resolved declaration: a function, method or constructor, the variable or field an
// arrow function or function expression is assigned to, or the class itself for a `new`
// of a class without a constructor of its own; for a JSX element whose signature the
// checker cannot resolve (React's types not installed), the component its tag names. NAME is Class.name or name. An overload's
// signature stands for the implementation that follows it; calls whose declaration is a
// signature without a body (an interface's or a type's member) are left out: the checker
// does not say what runs there.
"use strict";

const fs = require("fs");
const path = require("path");
const ts = require("typescript");

const SKIP_DIRS = new Set(["node_modules", "dist", "build", "out", "coverage", ".git"]);
const EXTENSIONS = [".ts", ".tsx", ".js", ".jsx", ".mts", ".cts", ".mjs", ".cjs"];

function sources(dir, out) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) {
      if (!SKIP_DIRS.has(entry.name) && !entry.name.startsWith(".")) sources(full, out);
    } else if (EXTENSIONS.includes(path.extname(entry.name)) && !/\.d\.[mc]?ts$/.test(entry.name)) {
      out.push(full);
    }
  }
  return out;
}

function main() {
  const root = path.resolve(process.argv[2] || ".");
  const files = sources(root, []).sort();
  const ownFiles = new Set(files);
  // The project's own module settings (baseUrl, paths, through `extends`) from the root's
  // tsconfig.json or jsconfig.json, so that aliased imports resolve as the project builds them.
  const own = {};
  for (const name of ["tsconfig.json", "jsconfig.json"]) {
    const file = path.join(root, name);
    if (!fs.existsSync(file)) continue;
    const read = ts.readConfigFile(file, ts.sys.readFile);
    if (read.error) break;
    const parsed = ts.parseJsonConfigFileContent(read.config, ts.sys, root, undefined, file);
    for (const key of ["baseUrl", "paths", "pathsBasePath", "esModuleInterop", "allowSyntheticDefaultImports"])
      if (parsed.options[key] !== undefined) own[key] = parsed.options[key];
    break;
  }
  const program = ts.createProgram(files, {
    ...own,
    allowJs: true,
    checkJs: false,
    jsx: ts.JsxEmit.Preserve,
    target: ts.ScriptTarget.ESNext,
    module: ts.ModuleKind.ESNext,
    moduleResolution: ts.ModuleResolutionKind.Bundler,
    noEmit: true,
    skipLibCheck: true,
    types: [],
    experimentalDecorators: true,
  });
  const checker = program.getTypeChecker();

  const position = (node) => {
    const sf = node.getSourceFile();
    const line = sf.getLineAndCharacterOfPosition(node.getStart(sf)).line + 1;
    return `${path.relative(root, sf.fileName).split(path.sep).join("/")}:${line}`;
  };
  const nameOf = (node) => {
    if (ts.isConstructorDeclaration(node)) return "constructor";
    return node.name && ts.isIdentifier(node.name) ? node.name.text : node.name ? node.name.getText() : "";
  };
  const enclosingClass = (node) => {
    for (let p = node.parent; p; p = p.parent) if (ts.isClassLike(p)) return p.name ? p.name.text : "";
    return "";
  };
  const isDeclarationWithBody = (node) =>
    (ts.isFunctionDeclaration(node) || ts.isMethodDeclaration(node) || ts.isConstructorDeclaration(node) ||
      ts.isGetAccessorDeclaration(node) || ts.isSetAccessorDeclaration(node)) && node.body !== undefined;

  // The declaration a caller or callee is known by: functions, methods, accessors and
  // constructors themselves; a function value by the variable, field or property it is assigned to.
  const named = (node) => {
    // An overload's signature: the implementation that follows it.
    if ((ts.isFunctionDeclaration(node) || ts.isMethodDeclaration(node) || ts.isConstructorDeclaration(node)) && !node.body) {
      const symbol = node.name ? checker.getSymbolAtLocation(node.name) : undefined;
      const siblings = symbol ? symbol.declarations || [] : ts.isClassLike(node.parent) ? node.parent.members : [];
      node = siblings.find((d) => d.kind === node.kind && d.body !== undefined) || node;
    }
    if (isDeclarationWithBody(node) || ts.isClassDeclaration(node) || ts.isClassExpression(node)) return node;
    if (ts.isArrowFunction(node) || ts.isFunctionExpression(node)) {
      const p = node.parent;
      if (p && (ts.isVariableDeclaration(p) || ts.isPropertyDeclaration(p) || ts.isPropertyAssignment(p))) return p;
      return node;
    }
    return undefined;
  };

  const callers = (node) => {
    const chain = [];
    for (let p = node.parent; p; p = p.parent) {
      if (isDeclarationWithBody(p) || ts.isClassLike(p) || ts.isVariableDeclaration(p) || ts.isPropertyDeclaration(p) ||
          ts.isArrowFunction(p) || ts.isFunctionExpression(p))
        chain.push(position(p));
    }
    return chain.length ? [...new Set(chain)].join(",") : "-";
  };

  const lines = [];
  const visit = (node) => {
    let kind = "";
    if (ts.isCallExpression(node)) kind = "C";
    else if (ts.isNewExpression(node)) kind = "N";
    else if (ts.isJsxOpeningElement(node) || ts.isJsxSelfClosingElement(node)) kind = "J";
    if (kind) {
      let target;
      const signature = checker.getResolvedSignature(node);
      if (signature && signature.declaration) target = named(signature.declaration);
      if (!target && kind !== "C") {
        // A `new` of a class without a constructor of its own (nor one inherited): the class.
        // A JSX element whose signature stays unresolved (the JSX types are not installed):
        // the component its tag names, as the checker resolves the name.
        const symbol = checker.getSymbolAtLocation(kind === "N" ? node.expression : node.tagName);
        const resolved = symbol && symbol.flags & ts.SymbolFlags.Alias ? checker.getAliasedSymbol(symbol) : symbol;
        const declaration = resolved && resolved.valueDeclaration;
        if (declaration && ts.isClassLike(declaration)) target = declaration;
        else if (declaration && kind === "J") {
          if (ts.isFunctionDeclaration(declaration)) target = named(declaration);
          else if (ts.isVariableDeclaration(declaration) && declaration.initializer) target = named(declaration.initializer);
        }
      }
      if (target && ownFiles.has(target.getSourceFile().fileName)) {
        const cls = ts.isClassLike(target) ? "" : enclosingClass(target);
        const name = (cls ? cls + "." : "") + (nameOf(target) || "(anonymous)");
        lines.push([kind, position(node), callers(node), position(target), name].join("\t"));
      }
    }
    ts.forEachChild(node, visit);
  };
  for (const file of files) {
    const sf = program.getSourceFile(file);
    if (sf) visit(sf);
  }
  process.stdout.write(lines.join("\n") + (lines.length ? "\n" : ""));
}

main();
