package com.tarsk.mirel.ledra.browser;

import com.tarsk.mirel.ledra.RegistryComponent;
import com.tarsk.mirel.ledra.RegistryInstance;

import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Collection;
import java.util.Deque;
import java.util.HashMap;
import java.util.HashSet;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.concurrent.Callable;

import picocli.CommandLine.Command;
import picocli.CommandLine.Mixin;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;
import picocli.CommandLine.Spec;

@Command(name = "remove", mixinStandardHelpOptions = true,
        description = "Unregisters a component. It is refused (exit status 1, with what depends on it) "
                + "while a registered component requires it or it has children, unless --force; "
                + "INSTANCE is needed when ID has several instances.")
final class RemoveCommand implements Callable<Integer> {

    @Mixin
    CommonOptions options;

    // Its own operands: without INSTANCE, remove refuses an ID with several
    // instances, where the queries take every instance.
    @Parameters(index = "0", paramLabel = "ID", description = "the component identifier")
    String id;

    @Parameters(index = "1", arity = "0..1", paramLabel = "INSTANCE",
            description = "the instance; needed when ID has several")
    String instanceText;

    @Option(names = "--force", description = "remove it even though others depend on it or it has children")
    boolean force;

    @Option(names = {"-n", "--dry-run"}, description = "print what would be removed and change nothing")
    boolean dryRun;

    @Option(names = {"-r", "--recursive"}, description = "remove its descendants too, children first")
    boolean recursive;

    @Spec
    CommandSpec self;

    @Override
    public Integer call() {
        Formatter formatter = options.formatter(self.commandLine().getOut());
        int instance = Target.instance(instanceText);
        Registry registry = options.open();
        Lookup lookup = new Lookup(registry.all());
        List<RegistryComponent> chosen = lookup.instances(id, instance);
        if (chosen.size() > 1) {
            // Removing every instance on a guess could lose what the user meant to keep.
            throw BrowserException.usage(Escaped.line(id) + " has " + chosen.size() + " instances ("
                    + Lookup.instanceNumbers(chosen) + "): say which one, as in 'remove " + Escaped.line(id)
                    + " " + chosen.get(0).getInstanceNumber() + "'");
        }
        RegistryComponent top = chosen.get(0);
        List<RegistryComponent> doomed = recursive ? descendantsFirst(top, lookup) : List.of(top);
        if (!force) {
            refuseIfDepended(doomed, lookup);
        }
        if (dryRun) {
            formatter.removed(doomed, true);
            return LedraBrowser.EXIT_OK;
        }
        Set<String> leaving = refs(doomed);
        // The parent through which each descendant is removed. The top is
        // reached through none, even where a parent loop in a damaged
        // registry makes it the child of one of its own descendants, which
        // goes before it.
        Map<String, String> parentOf = new HashMap<>();
        for (RegistryComponent c : doomed) {
            for (RegistryComponent child : lookup.resolveAll(c.getChildren())) {
                if (leaving.contains(Fields.ref(child)) && !Fields.ref(child).equals(Fields.ref(top))) {
                    parentOf.put(Fields.ref(child), Fields.ref(c));
                }
            }
        }
        List<RegistryComponent> done = new ArrayList<>();
        Stopping.changing();
        try {
            for (RegistryComponent c : doomed) {
                Stopping.check("removing");
                if (!force) {
                    refuseIfDependedNow(registry, c, leaving, parentOf.get(Fields.ref(c)));
                }
                registry.check(registry.api().n_unregister(c), "unregister " + shown(c));
                done.add(c);
            }
        } finally {
            // What was removed before a failure is said too.
            formatter.removed(done, false);
        }
        return LedraBrowser.EXIT_OK;
    }

    /** The component and every descendant, each child before its parent. */
    private static List<RegistryComponent> descendantsFirst(RegistryComponent top, Lookup lookup) {
        List<RegistryComponent> preorder = new ArrayList<>();
        Set<String> seen = new HashSet<>();
        Deque<RegistryComponent> stack = new ArrayDeque<>();
        stack.push(top);
        while (!stack.isEmpty()) {
            RegistryComponent c = stack.pop();
            if (!seen.add(Fields.ref(c))) {
                continue;  // a loop in a damaged registry
            }
            preorder.add(c);
            for (RegistryComponent child : lookup.resolveAll(c.getChildren())) {
                stack.push(child);
            }
        }
        List<RegistryComponent> result = new ArrayList<>(preorder);
        java.util.Collections.reverse(result);
        return result;
    }

    /** id#instance of each, in their order. */
    private static Set<String> refs(List<RegistryComponent> components) {
        Set<String> refs = new LinkedHashSet<>();
        for (RegistryComponent c : components) {
            refs.add(Fields.ref(c));
        }
        return refs;
    }

    private static List<String> linkRefs(Collection<RegistryInstance> links) {
        List<String> refs = new ArrayList<>();
        for (RegistryInstance r : links) {
            refs.add(Fields.ref(r));
        }
        return refs;
    }

    /**
     * Adds to reasons each dependent and child of c (as id#instance) that is
     * not leaving with it; whether a child is among them.
     */
    private static boolean dependedOn(RegistryComponent c, Collection<String> dependents,
            Collection<String> children, Set<String> leaving, Set<String> reasons) {
        for (String d : dependents) {
            if (!leaving.contains(d)) {
                reasons.add(Escaped.line(d) + " requires " + shown(c));
            }
        }
        boolean childStays = false;
        for (String child : children) {
            if (!leaving.contains(child)) {
                reasons.add(Escaped.line(child) + " is a child of " + shown(c));
                childStays = true;
            }
        }
        return childStays;
    }

    /** id#instance as error text shows it: one line whatever the id holds. */
    private static String shown(RegistryComponent c) {
        return Escaped.line(Fields.ref(c));
    }

    /**
     * The same check on the component as the registry holds it just before
     * it goes: another program may have given it a child or a dependent
     * since the registry was read, or moved a descendant out of the tree
     * (parent names the one it was reached through, null for the top), and
     * unregistering would drop that link.
     */
    private static void refuseIfDependedNow(Registry registry, RegistryComponent c, Set<String> leaving,
            String parent) {
        RegistryComponent now = registry.stored(c);
        if (now == null) {
            return;  // gone: unregistering says so
        }
        Set<String> reasons = new LinkedHashSet<>();
        String parentNow = now.getParent() == null ? null : Fields.ref(now.getParent());
        if (parent != null && !parent.equals(parentNow)) {
            reasons.add(parentNow == null ? "it is no longer a child of " + Escaped.line(parent)
                    : "it is now a child of " + Escaped.line(parentNow) + ", not of " + Escaped.line(parent));
        }
        dependedOn(c, linkRefs(Fields.orEmpty(now.getDependentComponents())),
                linkRefs(Fields.orEmpty(now.getChildren())), leaving, reasons);
        if (!reasons.isEmpty()) {
            throw BrowserException.failure("not removing " + shown(c) + ": " + String.join("; ", reasons)
                    + " (recorded since the registry was read; --force removes it anyway)");
        }
    }

    /** Refuses while something outside what is removed depends on it. */
    private void refuseIfDepended(List<RegistryComponent> doomed, Lookup lookup) {
        Set<String> leaving = refs(doomed);
        Set<String> reasons = new LinkedHashSet<>();
        boolean childStays = false;
        for (RegistryComponent c : doomed) {
            childStays |= dependedOn(c, refs(lookup.resolveAll(c.getDependentComponents())),
                    refs(lookup.resolveAll(c.getChildren())), leaving, reasons);
        }
        if (!reasons.isEmpty()) {
            // --recursive is offered only where it would take what holds the removal back.
            throw BrowserException.failure("not removing " + shown(doomed.get(doomed.size() - 1))
                    + ": " + String.join("; ", reasons)
                    + (childStays && !recursive ? " (--recursive removes the children too, --force removes it anyway)"
                            : " (--force removes it anyway)"));
        }
    }
}
