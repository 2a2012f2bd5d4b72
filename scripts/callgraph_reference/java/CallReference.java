// Prints the call graph the Java compiler resolves for a source tree, one line a call site:
//   KIND <tab> caller file:line <tab> callee file:line <tab> caller Class.method <tab> callee Class.method
//        <tab> call site file:line
// (the file:line of a method being where its declaration starts, annotations included).
// KIND is S (a static, private, final or constructor target), V (a virtual call: the declared
// method), D (a repository method overriding the declared target of a V call; one line a pair,
// without a call site) or R (a method reference). Callers are the methods of named classes
// (top-level or member classes) and of the anonymous classes in them (enum constants' bodies
// included), and each named class's initialisers: "<clinit>" (static fields' initialisers,
// enum constants' arguments, static blocks) and "<init>" (instance fields' initialisers and
// blocks), each placed at the first of its members that holds a call; calls in lambdas and
// local classes count for the method around them. Callees are the methods and constructors
// declared in the sources, and the implicit constructor of a class that declares none
// (placed at the class) where `new` calls it; anonymous class creations are left out.
//
//   java CallReference.java ROOT CLASSPATH
// compiles the files under ROOT's src/main/java folders (every .java file when there are none).

import com.sun.source.tree.*;
import com.sun.source.util.*;
import java.io.*;
import java.nio.file.*;
import java.util.*;
import java.util.stream.*;
import javax.lang.model.element.*;
import javax.lang.model.type.*;
import javax.lang.model.util.*;
import javax.tools.*;

public class CallReference {
    static Trees trees;
    static Elements elements;
    static Types types;
    static Path root;
    static final Map<Element, String> positions = new HashMap<>();
    static final Map<Element, String> classPositions = new HashMap<>();
    static final Map<ExecutableElement, List<ExecutableElement>> overriders = new HashMap<>();
    static final TreeSet<String> out = new TreeSet<>();

    public static void main(String[] args) throws Exception {
        root = Path.of(args[0]).toAbsolutePath().normalize();
        List<Path> sources;
        try (Stream<Path> walk = Files.walk(root)) {
            sources = walk.filter(p -> p.toString().endsWith(".java") && !p.endsWith("module-info.java")).sorted()
                          .collect(Collectors.toList());
        }
        List<Path> main = sources.stream().filter(p -> p.toString().contains("/src/main/java/")).collect(Collectors.toList());
        if (!main.isEmpty()) sources = main;
        JavaCompiler compiler = ToolProvider.getSystemJavaCompiler();
        StandardJavaFileManager files = compiler.getStandardFileManager(null, null, null);
        List<String> options = new ArrayList<>(List.of("-proc:none", "-implicit:none", "-nowarn", "-Xmaxerrs", "100000"));
        if (args.length > 1 && !args[1].isEmpty()) options.addAll(List.of("-classpath", args[1]));
        StringWriter errors = new StringWriter();
        JavacTask task = (JavacTask) compiler.getTask(errors, files, null, options, null,
                                                      files.getJavaFileObjectsFromPaths(sources));
        Iterable<? extends CompilationUnitTree> units = task.parse();
        task.analyze();
        trees = Trees.instance(task);
        elements = task.getElements();
        types = task.getTypes();
        List<ExecutableElement> declared = new ArrayList<>();
        for (CompilationUnitTree unit : units) new Declarations(unit, declared).scan(unit, null);
        for (ExecutableElement m : declared) noteOverrides(m);
        for (CompilationUnitTree unit : units) new Calls(unit).scan(unit, null);
        PrintStream print = new PrintStream(new BufferedOutputStream(System.out), false, "UTF-8");
        for (String line : out) print.println(line);
        print.flush();
        long count = errors.toString().lines().filter(l -> l.contains("error:")).count();
        if (count > 0) System.err.println("reference: " + count + " compile errors");
    }

    static String position(CompilationUnitTree unit, Tree tree) {
        long start = trees.getSourcePositions().getStartPosition(unit, tree);
        String file = root.relativize(Path.of(unit.getSourceFile().toUri()).normalize()).toString();
        return file + ":" + unit.getLineMap().getLineNumber(start);
    }

    static String name(Element method) {
        Element owner = method.getEnclosingElement();
        String type = owner instanceof TypeElement ? ((TypeElement) owner).getQualifiedName().toString() : "?";
        return type + "." + method.getSimpleName();
    }

    // Each repository method that overrides a method of a supertype is recorded against it.
    static void noteOverrides(ExecutableElement m) {
        if (m.getKind() != ElementKind.METHOD || m.getModifiers().contains(Modifier.STATIC)) return;
        TypeElement owner = (TypeElement) m.getEnclosingElement();
        Deque<TypeMirror> todo = new ArrayDeque<>(types.directSupertypes(owner.asType()));
        Set<Element> seen = new HashSet<>();
        while (!todo.isEmpty()) {
            Element type = types.asElement(todo.pop());
            if (!(type instanceof TypeElement) || !seen.add(type)) continue;
            for (Element member : type.getEnclosedElements())
                if (member.getKind() == ElementKind.METHOD && member.getSimpleName().equals(m.getSimpleName())
                    && elements.overrides(m, (ExecutableElement) member, owner))
                    overriders.computeIfAbsent((ExecutableElement) member, k -> new ArrayList<>()).add(m);
            todo.addAll(types.directSupertypes(type.asType()));
        }
    }

    // The positions of every declared method and constructor.
    static class Declarations extends TreePathScanner<Void, Void> {
        final CompilationUnitTree unit;
        final List<ExecutableElement> declared;
        Declarations(CompilationUnitTree unit, List<ExecutableElement> declared) { this.unit = unit; this.declared = declared; }
        @Override public Void visitClass(ClassTree tree, Void v) {
            Element e = trees.getElement(getCurrentPath());
            if (e != null && tree.getSimpleName().length() > 0) classPositions.put(e, position(unit, tree));
            return super.visitClass(tree, v);
        }
        @Override public Void visitMethod(MethodTree tree, Void v) {
            Element e = trees.getElement(getCurrentPath());
            if (e instanceof ExecutableElement && elements.getOrigin(e) == Elements.Origin.EXPLICIT) {
                positions.put(e, position(unit, tree));
                declared.add((ExecutableElement) e);
            }
            return super.visitMethod(tree, v);
        }
    }

    static class Calls extends TreePathScanner<Void, Void> {
        final CompilationUnitTree unit;
        // Callers: {position, name}.
        final Deque<String[]> callers = new ArrayDeque<>();
        // The initialisers' members of named classes, and the caller each belongs to.
        final Map<Tree, String[]> initialisers = new HashMap<>();
        Calls(CompilationUnitTree unit) { this.unit = unit; }

        // A member of a chain of member classes and anonymous classes up to the file: not of a
        // local class, nor of anything inside one.
        static boolean named(TreePath member) {
            for (TreePath p = member.getParentPath(); p != null; p = p.getParentPath()) {
                Tree leaf = p.getLeaf();
                if (leaf instanceof CompilationUnitTree) return true;
                // Through methods, lambdas, blocks, initialisers and anonymous classes.
                if (!(leaf instanceof ClassTree) || ((ClassTree) leaf).getSimpleName().length() == 0) continue;
                if (!member(p)) return false;
            }
            return false;
        }

        // A top-level or member class (of a top-level or member class).
        static boolean member(TreePath type) {
            for (TreePath p = type; ; p = p.getParentPath()) {
                TreePath up = p.getParentPath();
                if (up == null) return false;
                if (up.getLeaf() instanceof CompilationUnitTree) return true;
                if (!(up.getLeaf() instanceof ClassTree) || ((ClassTree) up.getLeaf()).getSimpleName().length() == 0) return false;
            }
        }

        static boolean holdsCall(Tree tree) {
            if (tree == null) return false;
            Boolean found = new TreeScanner<Boolean, Void>() {
                @Override public Boolean reduce(Boolean a, Boolean b) { return Boolean.TRUE.equals(a) || Boolean.TRUE.equals(b); }
                @Override public Boolean visitMethodInvocation(MethodInvocationTree t, Void v) { return true; }
                @Override public Boolean visitNewClass(NewClassTree t, Void v) { return true; }
                @Override public Boolean visitMemberReference(MemberReferenceTree t, Void v) { return true; }
            }.scan(tree, null);
            return Boolean.TRUE.equals(found);
        }

        @Override public Void visitClass(ClassTree tree, Void v) {
            Element e = trees.getElement(getCurrentPath());
            if (e instanceof TypeElement && tree.getSimpleName().length() > 0 && member(getCurrentPath())) {
                boolean iface = e.getKind() == ElementKind.INTERFACE;
                String[] loaded = null, made = null;
                List<Tree> load = new ArrayList<>(), make = new ArrayList<>();
                for (Tree m : tree.getMembers()) {
                    boolean atLoad;
                    Tree held = m;
                    if (m instanceof VariableTree) {
                        VariableTree var = (VariableTree) m;
                        if (var.getInitializer() == null) continue;
                        Element ve = trees.getElement(new TreePath(getCurrentPath(), m));
                        boolean constant = ve != null && ve.getKind() == ElementKind.ENUM_CONSTANT;
                        atLoad = iface || constant || var.getModifiers().getFlags().contains(Modifier.STATIC);
                        if (constant && var.getInitializer() instanceof NewClassTree) {
                            // An enum constant: what its arguments call (its body is a class).
                            held = null;
                            for (Tree a : ((NewClassTree) var.getInitializer()).getArguments())
                                if (holdsCall(a)) held = a;
                        }
                    } else if (m instanceof BlockTree) {
                        atLoad = ((BlockTree) m).isStatic();
                    } else {
                        continue;
                    }
                    (atLoad ? load : make).add(m);
                    if (atLoad && loaded == null && holdsCall(held))
                        loaded = new String[] {position(unit, m), ((TypeElement) e).getQualifiedName() + ".<clinit>"};
                    if (!atLoad && made == null && holdsCall(held))
                        made = new String[] {position(unit, m), ((TypeElement) e).getQualifiedName() + ".<init>"};
                }
                if (loaded != null) for (Tree m : load) initialisers.put(m, loaded);
                if (made != null) for (Tree m : make) initialisers.put(m, made);
            }
            return super.visitClass(tree, v);
        }

        @Override public Void visitVariable(VariableTree tree, Void v) {
            String[] caller = initialisers.get(tree);
            if (caller == null) return super.visitVariable(tree, v);
            callers.push(caller);
            if (tree.getInitializer() instanceof NewClassTree
                && trees.getElement(getCurrentPath()) != null
                && trees.getElement(getCurrentPath()).getKind() == ElementKind.ENUM_CONSTANT) {
                // An enum constant: its arguments and its body; not the creation itself.
                NewClassTree creation = (NewClassTree) tree.getInitializer();
                TreePath at = new TreePath(getCurrentPath(), creation);
                for (Tree a : creation.getArguments()) scan(new TreePath(at, a), null);
                if (creation.getClassBody() != null) scan(new TreePath(at, creation.getClassBody()), null);
            } else {
                super.visitVariable(tree, v);
            }
            callers.pop();
            return null;
        }

        @Override public Void visitBlock(BlockTree tree, Void v) {
            String[] caller = initialisers.get(tree);
            if (caller != null) callers.push(caller);
            super.visitBlock(tree, v);
            if (caller != null) callers.pop();
            return null;
        }

        @Override public Void visitMethod(MethodTree tree, Void v) {
            Element e = trees.getElement(getCurrentPath());
            boolean caller = e != null && named(getCurrentPath()) && positions.containsKey(e);
            if (caller) callers.push(new String[] {positions.get(e), name(e)});
            super.visitMethod(tree, v);
            if (caller) callers.pop();
            return null;
        }

        @Override public Void visitMethodInvocation(MethodInvocationTree tree, Void v) {
            edge(trees.getElement(getCurrentPath()), false, tree);
            return super.visitMethodInvocation(tree, v);
        }

        @Override public Void visitNewClass(NewClassTree tree, Void v) {
            if (tree.getClassBody() == null) {
                Element target = trees.getElement(getCurrentPath());
                // A class's implicit constructor, at the class.
                if (target instanceof ExecutableElement && !positions.containsKey(target)
                    && elements.getOrigin(target) == Elements.Origin.MANDATED
                    && target.getEnclosingElement().getKind() == ElementKind.CLASS
                    && classPositions.containsKey(target.getEnclosingElement()))
                    positions.put(target, classPositions.get(target.getEnclosingElement()));
                edge(target, false, tree);
            }
            return super.visitNewClass(tree, v);
        }

        @Override public Void visitMemberReference(MemberReferenceTree tree, Void v) {
            edge(trees.getElement(getCurrentPath()), true, tree);
            return super.visitMemberReference(tree, v);
        }

        void edge(Element target, boolean reference, Tree site) {
            if (callers.isEmpty() || !(target instanceof ExecutableElement)) return;
            String to = positions.get(target);
            if (to == null) return;
            String[] from = callers.peek();
            Set<Modifier> m = target.getModifiers();
            boolean exact = target.getKind() == ElementKind.CONSTRUCTOR || m.contains(Modifier.STATIC)
                            || m.contains(Modifier.PRIVATE) || m.contains(Modifier.FINAL);
            String kind = reference ? "R" : exact ? "S" : "V";
            String head = from[0];
            out.add(kind + "\t" + head + "\t" + to + "\t" + from[1] + "\t" + name(target) + "\t" + position(unit, site));
            if (reference || exact) return;
            Deque<ExecutableElement> todo = new ArrayDeque<>(overriders.getOrDefault(target, List.of()));
            Set<ExecutableElement> seen = new HashSet<>();
            while (!todo.isEmpty()) {
                ExecutableElement o = todo.pop();
                if (!seen.add(o)) continue;
                String at = positions.get(o);
                if (at != null) out.add("D\t" + head + "\t" + at + "\t" + from[1] + "\t" + name(o));
            }
        }
    }
}
