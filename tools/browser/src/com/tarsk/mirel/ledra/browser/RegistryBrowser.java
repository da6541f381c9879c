package com.tarsk.mirel.ledra.browser;

import com.tarsk.mirel.ledra.KeyValuePair;
import com.tarsk.mirel.ledra.LedraAPI;
import com.tarsk.mirel.ledra.RegistryComponent;
import com.tarsk.mirel.ledra.RegistryInstance;

import java.io.PrintStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.HashSet;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Set;
import java.util.stream.Collectors;

/**
 * Command-line browser of the software registry: lists, shows, draws and
 * removes registered components.
 *
 * <p>Exit status: 0 success, 1 the registry failed, 2 bad arguments,
 * 3 no such component.
 */
public final class RegistryBrowser {

    static final int EXIT_OK = 0;
    static final int EXIT_REGISTRY = 1;
    static final int EXIT_USAGE = 2;
    static final int EXIT_UNKNOWN = 3;

    private static final String USAGE =
            "usage: ledra-browser [--root DIR] COMMAND [ARGUMENTS]\n"
            + "\n"
            + "Browses the software registry kept under DIR (the registry's own\n"
            + "default location when --root is not given).\n"
            + "\n"
            + "commands:\n"
            + "  list                   every registered component, one line each\n"
            + "  show ID [INSTANCE]     all fields, links, versions and data of a component\n"
            + "                         (of each of its instances when INSTANCE is left out)\n"
            + "  tree                   components nested under their parents\n"
            + "  remove ID [INSTANCE]   unregister a component; INSTANCE is needed when\n"
            + "                         ID has several instances\n"
            + "\n"
            + "options:\n"
            + "  --root DIR             the registry root directory\n"
            + "  -h, --help             print this help and exit\n"
            + "\n"
            + "exit status: 0 success, 1 registry failure, 2 bad arguments,\n"
            + "3 no such component\n";

    /** Ends a command with a message on stderr and an exit status. */
    static final class Failure extends Exception {
        private static final long serialVersionUID = 1L;
        final int status;

        Failure(int status, String message) {
            super(message);
            this.status = status;
        }
    }

    private final PrintStream out;
    private LedraAPI registry;

    private RegistryBrowser(PrintStream out) {
        this.out = out;
    }

    public static void main(String[] args) {
        System.exit(new RegistryBrowser(System.out).run(args));
    }

    private int run(String[] args) {
        try {
            Arguments a = Arguments.parse(args);
            if (a.help) {
                out.print(USAGE);
                return EXIT_OK;
            }
            open(a.root);
            switch (a.command) {
                case "list": list(a); break;
                case "show": show(a); break;
                case "tree": tree(a); break;
                case "remove": remove(a); break;
                default: throw new Failure(EXIT_USAGE, "unknown command '" + a.command + "'");
            }
            return EXIT_OK;
        } catch (Failure f) {
            System.err.println("ledra-browser: " + f.getMessage());
            if (f.status == EXIT_USAGE) {
                System.err.println("Try 'ledra-browser --help'.");
            }
            return f.status;
        } catch (Exception e) {
            // The native layer reports a managed class that lacks a member
            // as NoSuchFieldException or NoSuchMethodException.
            System.err.println("ledra-browser: the registry interface failed: " + e);
            return EXIT_REGISTRY;
        }
    }

    // -------------------------------------------------------------------
    // Arguments
    // -------------------------------------------------------------------

    static final class Arguments {
        boolean help;
        String root;
        String command;
        final List<String> operands = new ArrayList<>();

        static Arguments parse(String[] args) throws Failure {
            Arguments a = new Arguments();
            List<String> positional = new ArrayList<>();
            boolean optionsEnded = false;
            for (int i = 0; i < args.length; i++) {
                String arg = args[i];
                if (optionsEnded || !arg.startsWith("-") || arg.equals("-")) {
                    positional.add(arg);
                } else if (arg.equals("--")) {
                    optionsEnded = true;
                } else if (arg.equals("-h") || arg.equals("--help")) {
                    a.help = true;
                } else if (arg.equals("--root")) {
                    if (i + 1 == args.length) {
                        throw new Failure(EXIT_USAGE, "--root needs a directory");
                    }
                    a.root = args[++i];
                } else if (arg.startsWith("--root=")) {
                    a.root = arg.substring("--root=".length());
                } else {
                    throw new Failure(EXIT_USAGE, "unknown option '" + arg + "'");
                }
            }
            if (a.help) {
                return a;
            }
            if (positional.isEmpty()) {
                throw new Failure(EXIT_USAGE, "no command given");
            }
            a.command = positional.get(0);
            a.operands.addAll(positional.subList(1, positional.size()));
            return a;
        }

        void expectOperands(int min, int max, String form) throws Failure {
            if (operands.size() < min || operands.size() > max) {
                throw new Failure(EXIT_USAGE, "usage: ledra-browser [--root DIR] " + form);
            }
        }

        /** The optional instance operand at index i, or 0 when it is absent. */
        int instanceAt(int i) throws Failure {
            if (operands.size() <= i) {
                return 0;
            }
            String text = operands.get(i);
            try {
                int n = Integer.parseInt(text);
                if (n > 0) {
                    return n;
                }
            } catch (NumberFormatException e) {
                // reported below
            }
            throw new Failure(EXIT_USAGE, "INSTANCE must be a positive whole number, not '" + text + "'");
        }
    }

    private void open(String root) throws Failure {
        if (root != null) {
            // A mistyped root must not look like an empty registry, nor make
            // the registry create a new one somewhere unintended.
            if (root.isEmpty()) {
                throw new Failure(EXIT_USAGE, "--root needs a directory");
            }
            Path dir = Paths.get(root).toAbsolutePath().normalize();
            if (!Files.isDirectory(dir)) {
                throw new Failure(EXIT_USAGE, "registry root " + dir + " is not a directory");
            }
            root = dir.toString();
        }
        try {
            registry = new LedraAPI();
        } catch (UnsatisfiedLinkError e) {
            throw new Failure(EXIT_REGISTRY, "cannot load the registry bridge: " + e.getMessage()
                    + "\n(give the directories of libLedraWrapper.so and libvesk.so.1 in"
                    + " -Djava.library.path and LD_LIBRARY_PATH)");
        }
        if (root != null) {
            registry.n_setAlternateRoot(root);
        }
    }

    // -------------------------------------------------------------------
    // Commands
    // -------------------------------------------------------------------

    private void list(Arguments a) throws Failure {
        a.expectOperands(0, 0, "list");
        List<RegistryComponent> all = all();
        if (all.isEmpty()) {
            System.err.println("ledra-browser: no components are registered");
            return;
        }
        int refWidth = 0;
        int kindWidth = 0;
        int versionWidth = 0;
        for (RegistryComponent c : all) {
            refWidth = Math.max(refWidth, ref(c).length());
            kindWidth = Math.max(kindWidth, kind(c).length());
            versionWidth = Math.max(versionWidth, text(c.getVersion()).length());
        }
        String format = "%-" + refWidth + "s  %-" + kindWidth + "s  %-" + versionWidth + "s  %s%n";
        for (RegistryComponent c : all) {
            out.printf(format, ref(c), kind(c), text(c.getVersion()), text(c.getDisplayName()));
        }
    }

    private void show(Arguments a) throws Failure {
        a.expectOperands(1, 2, "show ID [INSTANCE]");
        List<RegistryComponent> chosen = select(a.operands.get(0), a.instanceAt(1));
        boolean first = true;
        for (RegistryComponent c : chosen) {
            if (!first) {
                out.println();
            }
            first = false;
            out.println(ref(c));
            field("kind", kind(c));
            field("unique name", c.getUniqueName());
            field("display name", c.getDisplayName());
            field("version", c.getVersion());
            field("vendor", c.getVendor());
            field("location", c.getLocation());
            field("uninstaller", c.getUninstaller());
            field("parent", c.getParent() == null ? null : c.getParent().toString());
            field("children", refs(c.getChildren()));
            field("requires", refs(c.getRequiredComponents()));
            field("dependents", refs(c.getDependentComponents()));
            field("compatible", c.getBackwardCompatableVersions());
            List<String> data = new ArrayList<>();
            if (c.getAppData() != null) {
                for (KeyValuePair pair : c.getAppData()) {
                    data.add(pair.getKey() + " = " + pair.getValue());
                }
            }
            field("data", data);
        }
    }

    private void tree(Arguments a) throws Failure {
        a.expectOperands(0, 0, "tree");
        List<RegistryComponent> all = all();
        if (all.isEmpty()) {
            System.err.println("ledra-browser: no components are registered");
            return;
        }
        Map<String, RegistryComponent> byRef = new LinkedHashMap<>();
        for (RegistryComponent c : all) {
            byRef.put(ref(c), c);
        }
        // Tops of trees are the components without a parent, and those whose
        // parent is not registered: nothing registered is left out.
        for (RegistryComponent c : all) {
            RegistryInstance parent = c.getParent();
            if (parent == null || !byRef.containsKey(ref(parent))) {
                drawTree(c, byRef, "", new HashSet<>());
            }
        }
    }

    private void drawTree(RegistryComponent c, Map<String, RegistryComponent> byRef, String indent,
            Set<String> path) {
        String self = ref(c);
        out.println(indent + label(c));
        // A damaged registry may link a component under itself; draw the
        // loop once instead of forever.
        path.add(self);
        if (c.getChildren() != null) {
            for (RegistryInstance childRef : c.getChildren()) {
                String key = ref(childRef);
                RegistryComponent child = byRef.get(key);
                if (child == null) {
                    out.println(indent + "    " + key + " (not registered)");
                } else if (path.contains(key)) {
                    out.println(indent + "    " + label(child) + " (loop: already above)");
                } else {
                    drawTree(child, byRef, indent + "    ", path);
                }
            }
        }
        path.remove(self);
    }

    private void remove(Arguments a) throws Failure {
        a.expectOperands(1, 2, "remove ID [INSTANCE]");
        String id = a.operands.get(0);
        int instance = a.instanceAt(1);
        List<RegistryComponent> chosen = select(id, instance);
        if (chosen.size() > 1) {
            // Removing every instance on a guess could lose what the user
            // meant to keep.
            throw new Failure(EXIT_USAGE, id + " has " + chosen.size() + " instances ("
                    + instances(chosen) + "): say which one, as in 'remove " + id + " "
                    + chosen.get(0).getInstanceNumber() + "'");
        }
        RegistryComponent c = chosen.get(0);
        int status = registry.n_unregister(c);
        if (status != 0) {
            throw new Failure(EXIT_REGISTRY, "the registry could not unregister " + ref(c)
                    + ": status " + status);
        }
        out.println("removed " + ref(c) + " (" + kind(c) + ", " + text(c.getDisplayName()) + ")");
        // The registry drops every link to it; say what that left behind.
        if (c.getChildren() != null && !c.getChildren().isEmpty()) {
            out.println("its children stay registered without a parent: " + String.join(", ",
                    refs(c.getChildren())));
        }
        if (c.getDependentComponents() != null && !c.getDependentComponents().isEmpty()) {
            out.println("components that depended on it: " + String.join(", ",
                    refs(c.getDependentComponents())));
        }
    }

    // -------------------------------------------------------------------
    // Reading the registry
    // -------------------------------------------------------------------

    private List<RegistryComponent> all() throws Failure {
        RegistryComponent[] components = registry.n_getAll();
        if (components == null) {
            throw new Failure(EXIT_REGISTRY, "the registry gave no list of its components");
        }
        return List.of(components);
    }

    /** The instances of id, or only the given one when instance is not 0. */
    private List<RegistryComponent> select(String id, int instance) throws Failure {
        List<RegistryComponent> matches = new ArrayList<>();
        for (RegistryComponent c : all()) {
            if (id.equals(c.getID())) {
                matches.add(c);
            }
        }
        if (matches.isEmpty()) {
            throw new Failure(EXIT_UNKNOWN, "no component " + id + " is registered");
        }
        if (instance == 0) {
            return matches;
        }
        for (RegistryComponent c : matches) {
            if (c.getInstanceNumber() == instance) {
                return List.of(c);
            }
        }
        throw new Failure(EXIT_UNKNOWN, id + " has no instance " + instance
                + " (registered: " + instances(matches) + ")");
    }

    // -------------------------------------------------------------------
    // Output
    // -------------------------------------------------------------------

    private void field(String name, String value) {
        out.printf("  %-13s %s%n", name + ":", text(value));
    }

    private void field(String name, List<String> values) {
        if (values == null || values.isEmpty()) {
            field(name, (String) null);
            return;
        }
        for (int i = 0; i < values.size(); i++) {
            out.printf("  %-13s %s%n", i == 0 ? name + ":" : "", values.get(i));
        }
    }

    private static List<String> refs(List<RegistryInstance> refs) {
        List<String> result = new ArrayList<>();
        if (refs != null) {
            for (RegistryInstance r : refs) {
                result.add(r.toString());
            }
        }
        return result;
    }

    private static String instances(List<RegistryComponent> components) {
        return components.stream().map(c -> String.valueOf(c.getInstanceNumber()))
                .collect(Collectors.joining(", "));
    }

    private static String label(RegistryComponent c) {
        return text(c.getDisplayName()) + "  [" + kind(c) + " " + ref(c)
                + (c.getVersion() == null ? "" : ", " + c.getVersion()) + "]";
    }

    private static String kind(RegistryComponent c) {
        switch (c.getComponentType()) {
            case RegistryComponent.PRODUCT: return "product";
            case RegistryComponent.FEATURE: return "feature";
            case RegistryComponent.ELEMENT: return "element";
            default: return "component";
        }
    }

    private static String ref(RegistryComponent c) {
        return c.getID() + "#" + c.getInstanceNumber();
    }

    private static String ref(RegistryInstance r) {
        return r.getID() + "#" + r.getInstance();
    }

    /** Absent values print as a dash so that columns and fields stay readable. */
    private static String text(String value) {
        return value == null ? "-" : value;
    }
}
