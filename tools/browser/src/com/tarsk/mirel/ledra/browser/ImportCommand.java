package com.tarsk.mirel.ledra.browser;

import com.google.gson.JsonObject;
import com.tarsk.mirel.ledra.RegistryComponent;
import com.tarsk.mirel.ledra.RegistryInstance;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.Reader;
import java.nio.charset.CharsetDecoder;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.StandardCharsets;
import java.nio.file.AccessDeniedException;
import java.nio.file.Files;
import java.nio.file.InvalidPathException;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Collections;
import java.util.Deque;
import java.util.HashMap;
import java.util.HashSet;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Objects;
import java.util.Set;
import java.util.concurrent.Callable;

import picocli.CommandLine.Command;
import picocli.CommandLine.Mixin;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;
import picocli.CommandLine.Spec;

@Command(name = "import", mixinStandardHelpOptions = true,
        description = "Recreates the components of an export document through the registry interface, "
                + "instance numbers and link order included. The root must hold no components unless "
                + "--merge; a faulty document is refused with its place and nothing is written.")
final class ImportCommand implements Callable<Integer> {

    @Mixin
    RootOption root;

    @Parameters(index = "0", paramLabel = "FILE", description = "an export document ('-' for standard input)")
    String file;

    @Option(names = "--merge", description = "add to a registry that already holds components "
            + "(an identity it already holds is refused)")
    boolean merge;

    @Spec
    CommandSpec self;

    @Override
    public Integer call() {
        Registry registry = root.open();
        List<ExportDocument.Entry> entries = read();
        List<RegistryComponent> present = registry.all();
        Map<String, RegistryComponent> byRef = new HashMap<>();
        for (RegistryComponent c : present) {
            byRef.put(Fields.ref(c), c);
        }
        if (!present.isEmpty() && !merge) {
            throw BrowserException.failure(registry.database() + " already holds " + present.size()
                    + " components: import into an empty root, or add --merge");
        }
        for (ExportDocument.Entry e : entries) {
            if (byRef.containsKey(Fields.ref(e.component))) {
                throw BrowserException.failure(file + ": " + e.where + ": " + Fields.ref(e.component)
                        + " is already registered in " + registry.database());
            }
        }
        Map<String, ExportDocument.Entry> imported = new LinkedHashMap<>();
        for (ExportDocument.Entry e : entries) {
            imported.put(Fields.ref(e.component), e);
        }
        List<Link> children = childLinks(entries, imported, byRef);
        List<Link> requires = requireLinks(entries, imported, byRef);
        checkLinkVersions(entries, imported, byRef);
        for (ExportDocument.Entry e : entries) {
            byRef.put(Fields.ref(e.component), e.component);
        }

        // The highest instance number each id holds, registered or imported.
        Map<String, Long> highest = new HashMap<>();
        for (RegistryComponent c : present) {
            highest.merge(c.getID(), (long) c.getInstanceNumber(), Math::max);
        }
        List<RegistryComponent> registered = new ArrayList<>();
        // The links this import has made, children and requirements apart: any
        // other a component it registered holds is another program's.
        Set<Ends> madeChildren = new HashSet<>();
        Set<Ends> madeRequirements = new HashSet<>();
        Stopping.changing();
        try {
            Progress progress = new Progress("imported", entries.size());
            for (ExportDocument.Entry e : entries) {
                Stopping.check("importing");
                RegistryComponent c = e.component;
                String ref = Fields.ref(c);
                int wanted = c.getInstanceNumber();
                boolean done = false;
                if (wanted == highest.getOrDefault(c.getID(), 0L) + 1) {
                    // The document's number follows the highest this id holds:
                    // it is the registry's next, unless a higher one was handed
                    // out before. Asked for instance 0, the registry hands it
                    // out in the same write as the registration, so a program
                    // registering this id meanwhile is given it instead, and
                    // this one another, rather than have its component replaced.
                    requireAbsent(registry, e, ref);
                    c.setInstanceNumber(0);
                    if (registry.api().n_register(c) == 0) {
                        registered.add(c);
                        done = c.getInstanceNumber() == wanted;
                        if (!done) {
                            // Given back; the document's number is registered as it is.
                            registry.check(registry.api().n_unregister(c), "unregister " + Fields.ref(c));
                            registered.remove(registered.size() - 1);
                        }
                    }
                    // Refused (the id's numbers used up, say): registered as it is, below.
                }
                if (!done) {
                    c.setInstanceNumber(wanted);
                    // Looked up again just before: registering would replace it.
                    requireAbsent(registry, e, ref);
                    registry.check(registry.api().n_register(c), "register " + ref);
                    registered.add(c);
                    if (c.getInstanceNumber() != wanted) {
                        throw BrowserException.failure("the registry gave " + c.getID() + " instance "
                                + c.getInstanceNumber() + " instead of " + wanted);
                    }
                }
                highest.merge(c.getID(), (long) wanted, Math::max);
                progress.step(registered.size());
            }
            for (Link l : children) {
                Stopping.check("importing");
                registry.check(registry.api().n_addChildComponent(byRef.get(l.from), byRef.get(l.to)),
                        "link " + l.to + " under " + l.from);
                madeChildren.add(l.key());
            }
            for (Link l : requires) {
                Stopping.check("importing");
                registry.check(registry.api().n_addRequiredComponent(byRef.get(l.from), byRef.get(l.to)),
                        "record that " + l.from + " requires " + l.to);
                madeRequirements.add(l.key());
            }
        } catch (BrowserException e) {
            throw undo(registry, registered, madeChildren, madeRequirements, e);
        } catch (OutOfMemoryError e) {
            // Taken back as any failure; should that run out too, the error ends the command.
            throw undo(registry, registered, madeChildren, madeRequirements,
                    BrowserException.failure(LedraBrowser.outOfMemory(e)));
        } catch (RuntimeException | Error e) {
            // The registry interface's own failures (a field it refused, say).
            throw undo(registry, registered, madeChildren, madeRequirements, BrowserException.failure("failed: " + e));
        }
        self.commandLine().getOut().println("imported " + entries.size() + " components into "
                + registry.database());
        return LedraBrowser.EXIT_OK;
    }

    private List<ExportDocument.Entry> read() {
        Path path;
        if (!file.equals("-")) {
            ArgumentBytes.requireReadable(file, "FILE");
        }
        try {
            path = file.equals("-") ? null : Path.of(file);
        } catch (InvalidPathException e) {
            throw BrowserException.usage("FILE is not a path: " + file);
        }
        // Malformed UTF-8 is a fault of the file, not text to guess at.
        CharsetDecoder utf8 = StandardCharsets.UTF_8.newDecoder()
                .onMalformedInput(CodingErrorAction.REPORT).onUnmappableCharacter(CodingErrorAction.REPORT);
        try (Reader in = new BufferedReader(new InputStreamReader(
                path == null ? System.in : Files.newInputStream(path), utf8), 1 << 16)) {
            return ExportDocument.read(in, file);
        } catch (NoSuchFileException e) {
            throw BrowserException.failure("cannot read " + file + ": no such file");
        } catch (AccessDeniedException e) {
            throw BrowserException.failure("cannot read " + file + ": permission denied");
        } catch (IOException e) {
            throw BrowserException.failure("cannot read " + file + ": " + e.getMessage());
        }
    }

    /**
     * Another program may have registered the entry's identity since the
     * registry was read; registering it would replace that component.
     */
    private void requireAbsent(Registry registry, ExportDocument.Entry e, String ref) {
        RegistryComponent c = e.component;
        if (registry.stored(c) != null) {
            throw BrowserException.failure(file + ": " + e.where + ": " + ref + " was registered in "
                    + registry.database() + " since the import began");
        }
    }

    /**
     * A failed import takes back what it registered, so that a retry starts
     * from the same place. A component another program has registered again
     * since (its fields no longer the import's) is that program's now, and
     * stays; so does one another program has linked since (a child or a
     * dependent of its own, a parent or a requirement it gave it), since
     * unregistering it would drop that link. One the lookup does not find
     * (gone, or the lookup failed) is unregistered all the same: only the
     * unregistration's "not found" says that it is gone.
     */
    private static BrowserException undo(Registry registry, List<RegistryComponent> registered,
            Set<Ends> madeChildren, Set<Ends> madeRequirements, BrowserException cause) {
        List<String> left = new ArrayList<>();
        List<String> theirs = new ArrayList<>();
        List<String> linked = new ArrayList<>();
        Collections.reverse(registered);
        for (RegistryComponent c : registered) {
            RegistryComponent stored = registry.stored(c);
            if (stored != null && !ownFields(stored).equals(ownFields(c))) {
                theirs.add(Fields.ref(c));
                continue;
            }
            String link = stored == null ? null : linkedSince(stored, madeChildren, madeRequirements);
            if (link != null) {
                linked.add(Fields.ref(c) + " (" + link + ")");
                continue;
            }
            int status = registry.api().n_unregister(c);
            if (status != 0 && status != -2) {  // -2: not found, so gone
                left.add(Fields.ref(c));
            }
        }
        // One another program linked is still the import's own: something was imported then.
        return BrowserException.failure(cause.getMessage()
                + (!left.isEmpty() ? "; these stay registered: " + String.join(", ", left)
                        : linked.isEmpty() ? "; nothing was imported" : "")
                + (theirs.isEmpty() ? "" : "; these stay as another program registered them since: "
                        + String.join(", ", theirs))
                + (linked.isEmpty() ? "" : "; these stay registered, since another program linked them since: "
                        + String.join(", ", linked)));
    }

    /** The first link of c as stored that this import did not make, as the error names it; null for none. */
    private static String linkedSince(RegistryComponent stored, Set<Ends> madeChildren, Set<Ends> madeRequirements) {
        String self = Fields.ref(stored);
        if (stored.getParent() != null && !madeChildren.contains(new Ends(Fields.ref(stored.getParent()), self))) {
            return self + " is a child of " + Fields.ref(stored.getParent());
        }
        for (RegistryInstance child : Fields.orEmpty(stored.getChildren())) {
            if (!madeChildren.contains(new Ends(self, Fields.ref(child)))) {
                return Fields.ref(child) + " is a child of " + self;
            }
        }
        for (RegistryInstance dependent : Fields.orEmpty(stored.getDependentComponents())) {
            if (!madeRequirements.contains(new Ends(Fields.ref(dependent), self))) {
                return Fields.ref(dependent) + " requires " + self;
            }
        }
        for (RegistryInstance required : Fields.orEmpty(stored.getRequiredComponents())) {
            if (!madeRequirements.contains(new Ends(self, Fields.ref(required)))) {
                return self + " requires " + Fields.ref(required);
            }
        }
        return null;
    }

    /** What a registration of the component records, without the links made apart from it. */
    private static JsonObject ownFields(RegistryComponent c) {
        JsonObject o = ComponentJson.of(c);
        for (String link : List.of("parent", "children", "requires", "dependents")) {
            o.remove(link);
        }
        return o;
    }

    /** The two ends of a link, compared as a pair: an id may hold any character. */
    record Ends(String from, String to) {
    }

    /** One link to make: from's child is to, or from requires to. */
    static final class Link {
        final String from;
        final String to;
        /** Where each end lists it: a link is made after those listed before it. */
        final List<Link> after = new ArrayList<>();
        int waiting;

        Link(String from, String to) {
            this.from = from;
            this.to = to;
        }

        Ends key() {
            return new Ends(from, to);
        }
    }

    private List<Link> childLinks(List<ExportDocument.Entry> entries, Map<String, ExportDocument.Entry> imported,
            Map<String, RegistryComponent> present) {
        List<Link> links = new ArrayList<>();
        for (ExportDocument.Entry e : entries) {
            String self = Fields.ref(e.component);
            Set<String> listed = new HashSet<>();
            for (int i = 0; i < e.children.size(); i++) {
                String child = Fields.ref(e.children.get(i));
                String at = file + ": " + e.where + ".children[" + i + "]: " + child;
                if (child.equals(self)) {
                    throw BrowserException.failure(at + " is the component itself");
                }
                if (!listed.add(child)) {
                    throw BrowserException.failure(at + " is listed twice");
                }
                ExportDocument.Entry c = imported.get(child);
                if (c == null) {
                    throw BrowserException.failure(at
                            + (present.containsKey(child) ? " is already registered: its parent cannot change"
                                    : " is not in the document"));
                }
                if (c.parent == null || !Fields.ref(c.parent).equals(self)) {
                    throw BrowserException.failure(file + ": " + e.where + " lists " + child
                            + " as a child, but its parent is " + (c.parent == null ? "none" : Fields.ref(c.parent)));
                }
                links.add(new Link(self, child));
            }
        }
        for (ExportDocument.Entry e : entries) {
            if (e.parent != null) {
                String parent = Fields.ref(e.parent);
                if (parent.equals(Fields.ref(e.component))) {
                    throw BrowserException.failure(file + ": " + e.where + ".parent: " + parent
                            + " is the component itself");
                }
                ExportDocument.Entry p = imported.get(parent);
                if (p == null || p.children.stream().noneMatch(r -> Fields.ref(r).equals(Fields.ref(e.component)))) {
                    throw BrowserException.failure(file + ": " + e.where + ".parent: " + parent
                            + (p == null ? " is not in the document" : " does not list it as a child"));
                }
            }
        }
        checkParentLoops(entries, imported);
        // Made in the document's order, each parent's children keep theirs.
        return links;
    }

    /**
     * A link names its other end's version, and the registry links the
     * component itself: one that gives another version would be exported
     * with the component's, not as the document has it.
     */
    private void checkLinkVersions(List<ExportDocument.Entry> entries, Map<String, ExportDocument.Entry> imported,
            Map<String, RegistryComponent> present) {
        for (ExportDocument.Entry e : entries) {
            Map<String, List<RegistryInstance>> lists = new LinkedHashMap<>();
            lists.put("parent", e.parent == null ? List.of() : List.of(e.parent));
            lists.put("children", e.children);
            lists.put("requires", e.requires);
            lists.put("dependents", e.dependents);
            lists.forEach((field, refs) -> {
                for (int i = 0; i < refs.size(); i++) {
                    RegistryInstance r = refs.get(i);
                    String ref = Fields.ref(r);
                    ExportDocument.Entry target = imported.get(ref);
                    RegistryComponent c = target != null ? target.component : present.get(ref);
                    if (c != null && !Objects.equals(c.getVersion(), r.getVersion())) {
                        throw BrowserException.failure(file + ": " + e.where + "." + field
                                + (field.equals("parent") ? "" : "[" + i + "]") + ": " + ref + " gives version "
                                + version(r.getVersion()) + ", but " + ref + " has version " + version(c.getVersion()));
                    }
                }
            });
        }
    }

    private static String version(String v) {
        return v == null ? "null" : "\"" + v + "\"";
    }

    /** Follows each chain of parents once: one that comes back to itself cannot be registered. */
    private void checkParentLoops(List<ExportDocument.Entry> entries, Map<String, ExportDocument.Entry> imported) {
        Map<ExportDocument.Entry, Integer> walk = new HashMap<>();  // entry -> walk that reached it
        int walkNumber = 0;
        for (ExportDocument.Entry start : entries) {
            walkNumber++;
            ExportDocument.Entry at = start;
            while (at != null && !walk.containsKey(at)) {
                walk.put(at, walkNumber);
                at = at.parent == null ? null : imported.get(Fields.ref(at.parent));
            }
            if (at != null && walk.get(at) == walkNumber) {
                List<String> loop = new ArrayList<>();
                ExportDocument.Entry x = at;
                do {
                    loop.add(Fields.ref(x.component));
                    x = imported.get(Fields.ref(x.parent));
                } while (x != at);
                loop.add(Fields.ref(at.component));
                throw BrowserException.failure(file + ": " + at.where + ".parent: a parent loop: "
                        + String.join(" -> ", loop));
            }
        }
    }

    /**
     * The requirement links in an order that gives every component's
     * "requires" and "dependents" lists the order the document has: the
     * registry orders both ends of a link by when it was made.
     */
    private List<Link> requireLinks(List<ExportDocument.Entry> entries, Map<String, ExportDocument.Entry> imported,
            Map<String, RegistryComponent> present) {
        Map<Ends, Link> byKey = new LinkedHashMap<>();
        for (ExportDocument.Entry e : entries) {
            String self = Fields.ref(e.component);
            for (int i = 0; i < e.requires.size(); i++) {
                String to = Fields.ref(e.requires.get(i));
                if (to.equals(self)) {
                    throw BrowserException.failure(file + ": " + e.where + ".requires[" + i + "]: " + to
                            + " is the component itself");
                }
                if (!imported.containsKey(to) && !present.containsKey(to)) {
                    throw BrowserException.failure(file + ": " + e.where + ".requires[" + i + "]: " + to
                            + " is not in the document");
                }
                Link l = new Link(self, to);
                if (byKey.putIfAbsent(l.key(), l) != null) {
                    throw BrowserException.failure(file + ": " + e.where + ".requires[" + i + "]: " + to
                            + " is listed twice");
                }
            }
        }
        // Both ends must list the link; the order constraints come from both lists.
        Set<Ends> listedByDependent = new HashSet<>();
        for (ExportDocument.Entry e : entries) {
            String self = Fields.ref(e.component);
            Set<String> listed = new HashSet<>();
            Link previous = null;
            for (int i = 0; i < e.dependents.size(); i++) {
                String from = Fields.ref(e.dependents.get(i));
                if (!listed.add(from)) {
                    throw BrowserException.failure(file + ": " + e.where + ".dependents[" + i + "]: " + from
                            + " is listed twice");
                }
                Link l = byKey.get(new Ends(from, self));
                if (l == null) {
                    if (present.containsKey(from)) {
                        throw BrowserException.failure(file + ": " + e.where + ".dependents[" + i + "]: " + from
                                + " is already registered: its requirements cannot change");
                    }
                    throw BrowserException.failure(file + ": " + e.where + ".dependents[" + i + "]: " + from
                            + " does not list it in \"requires\"");
                }
                listedByDependent.add(l.key());
                if (previous != null) {
                    previous.after.add(l);
                    l.waiting++;
                }
                previous = l;
            }
        }
        for (ExportDocument.Entry e : entries) {
            Link previous = null;
            for (RegistryInstance r : e.requires) {
                Link l = byKey.get(new Ends(Fields.ref(e.component), Fields.ref(r)));
                if (imported.containsKey(l.to) && !listedByDependent.contains(l.key())) {
                    throw BrowserException.failure(file + ": " + e.where + " requires " + l.to
                            + ", whose \"dependents\" do not list it");
                }
                if (previous != null) {
                    previous.after.add(l);
                    l.waiting++;
                }
                previous = l;
            }
        }
        // Links whose predecessors are all made go next, in document order.
        List<Link> order = new ArrayList<>();
        Deque<Link> ready = new ArrayDeque<>();
        for (Link l : byKey.values()) {
            if (l.waiting == 0) {
                ready.add(l);
            }
        }
        while (!ready.isEmpty()) {
            Link l = ready.poll();
            order.add(l);
            for (Link next : l.after) {
                if (--next.waiting == 0) {
                    ready.add(next);
                }
            }
        }
        if (order.size() != byKey.size()) {
            throw BrowserException.failure(file + ": the \"requires\" and \"dependents\" lists give no "
                    + "order in which their links could have been made");
        }
        return order;
    }
}
