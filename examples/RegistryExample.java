import com.tarsk.mirel.ledra.KeyValuePair;
import com.tarsk.mirel.ledra.LedraAPI;
import com.tarsk.mirel.ledra.RegistryComponent;
import com.tarsk.mirel.ledra.RegistryQuery;
import com.tarsk.mirel.ledra.SoftwareElement;
import com.tarsk.mirel.ledra.SoftwareFeature;
import com.tarsk.mirel.ledra.SoftwareProduct;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Vector;

/**
 * The life of one installed product in the software registry, told through
 * the Java interface: what an installer records, what an administrator looks
 * up, what maintenance changes and what an uninstaller removes.
 *
 * <pre>
 * java -Djava.library.path=DIR -cp ledra.jar:ledra-example.jar RegistryExample [--keep] ROOT
 * </pre>
 *
 * DIR is the directory holding libLedraWrapper.so, which finds the registry
 * library libvesk.so.1 by itself. ROOT is the directory the registry keeps
 * its data under; the example works only on a registry that is empty when it
 * starts, so it never touches components it did not register itself, and it
 * unregisters what it registered even when a step fails, so that the next
 * run starts from an empty registry again.
 *
 * <p>Exit status: 0 when every step did what it should, 1 when the registry
 * answered something unexpected (the message says which step), 2 for bad
 * arguments.
 */
public final class RegistryExample {

    /** The registry's status for success; every other value is a failure. */
    private static final int OK = 0;

    private static final String USAGE =
            "usage: RegistryExample [--keep] ROOT\n"
            + "  ROOT    directory the registry keeps its data under (created if missing);\n"
            + "          it must hold no registered components yet\n"
            + "  --keep  leave the components registered at the end, to look at them\n"
            + "          with the registry browser, instead of uninstalling them\n";

    // Identifiers of the components this example installs. Several
    // instances of one identifier are told apart by their instance number.
    private static final String PRODUCT_ID = "com.example.notepad";
    private static final String EDITOR_ID = "com.example.notepad.editor";
    private static final String SPELL_ID = "com.example.notepad.spellcheck";
    private static final String BINARIES_ID = "com.example.notepad.editor.binaries";
    private static final String HELP_ID = "com.example.notepad.editor.help";
    private static final String DICTIONARY_ID = "com.example.notepad.dictionary";
    private static final String RUNTIME_ID = "com.example.runtime";

    private static final String VENDOR = "Example Software Ltd.";
    private static final String HOME = "/opt/example/notepad";
    private static final String UNINSTALLER = HOME + "/uninstall.sh";

    private final LedraAPI registry;
    private int stepNumber;
    /** What this run registered and has not unregistered yet, in order. */
    private final List<RegistryComponent> registered = new ArrayList<>();

    private RegistryExample(LedraAPI registry) {
        this.registry = registry;
    }

    /** A step that did not go as it should; main turns it into exit status 1. */
    private static final class ExampleFailure extends RuntimeException {
        private static final long serialVersionUID = 1L;

        ExampleFailure(String message) {
            super(message);
        }
    }

    public static void main(String[] args) {
        boolean keep = false;
        String root = null;
        for (String arg : args) {
            if (arg.equals("--help") || arg.equals("-h")) {
                System.out.print(USAGE);
                return;
            } else if (arg.equals("--keep")) {
                keep = true;
            } else if (arg.startsWith("-")) {
                usageError("unknown option " + arg);
            } else if (root != null) {
                usageError("only one ROOT may be given");
            } else {
                root = arg;
            }
        }
        if (root == null) {
            // No default on purpose: the example must never write into the
            // machine's own registry by accident.
            usageError("ROOT is missing");
        } else if (root.isEmpty()) {
            // An empty path is the working directory, which is no root the
            // caller named.
            usageError("ROOT is empty");
        }

        // Loading the bridge happens when the first LedraAPI is made; a
        // missing library is the most common first-run problem, so say how
        // to fix it.
        LedraAPI api;
        try {
            api = new LedraAPI();
        } catch (UnsatisfiedLinkError e) {
            System.err.println("RegistryExample: cannot load the registry bridge: " + e.getMessage());
            System.err.println("Give the directory of libLedraWrapper.so in -Djava.library.path"
                    + " (an installed bridge finds libvesk.so.1 by itself).");
            System.exit(1);
            return;
        }

        try {
            // Not normalized: ".." after a symbolic link leads where the link
            // leads, as the registry library will follow it.
            new RegistryExample(api).run(Paths.get(root).toAbsolutePath(), keep);
        } catch (ExampleFailure e) {
            System.err.println("RegistryExample: FAILED: " + e.getMessage());
            System.exit(1);
        } catch (Exception e) {
            // The native layer reports a managed class that lacks a member
            // as NoSuchFieldException or NoSuchMethodException.
            System.err.println("RegistryExample: FAILED: unexpected " + e);
            System.exit(1);
        }
    }

    private static void usageError(String message) {
        System.err.println("RegistryExample: " + message);
        System.err.print(USAGE);
        System.exit(2);
    }

    private void run(Path root, boolean keep) {
        boolean finished = false;
        try {
            runSteps(root, keep);
            finished = true;
        } finally {
            // After a failed step (or an unexpected exception) nothing this
            // run registered stays behind, --keep or not.
            if (!finished) {
                removeLeftovers();
            }
        }
    }

    private void runSteps(Path root, boolean keep) {
        step("Open the registry under " + root);
        try {
            Files.createDirectories(root);
        } catch (IOException e) {
            throw new ExampleFailure("cannot create the registry root " + root + ": " + e);
        }
        // Everything below works on the registry under this root only; the
        // root must be set before any other call.
        registry.n_setAlternateRoot(root.toString());
        List<RegistryComponent> existing = all();
        if (!existing.isEmpty()) {
            throw new ExampleFailure("the registry under " + root + " already holds "
                    + existing.size() + " components; run the example on an empty root");
        }
        say("the registry is empty");

        // ---------------------------------------------------------------
        // Installer: record the product, its features and elements.
        // ---------------------------------------------------------------
        step("Install: register the components");
        // The shared runtime is a plain component, neither product, feature
        // nor element. n_createComponent hands out the registry's own blank
        // record for an identifier, which is then filled in like any other.
        RegistryComponent runtime = registry.n_createComponent(RUNTIME_ID);
        expect(runtime != null, "n_createComponent returned no record for " + RUNTIME_ID);
        say("blank record from the registry: " + kind(runtime) + " " + runtime.getID()
                + ", instance " + runtime.getInstanceNumber());
        fill(runtime, "example-runtime", "1.4.2", "Example Runtime", "/opt/example/runtime",
                "/opt/example/runtime/uninstall.sh");
        register(runtime);

        SoftwareProduct product = new SoftwareProduct("example-notepad");
        product.setID(PRODUCT_ID);
        fill(product, null, "2.1.0", "Example Notepad", HOME, UNINSTALLER);
        register(product);

        SoftwareFeature editor = registerFeature(EDITOR_ID, "example-notepad-editor", "Editor", "editor");
        SoftwareFeature spell = registerFeature(SPELL_ID, "example-notepad-spellcheck", "Spell checker",
                "spellcheck");
        SoftwareElement binaries = registerElement(BINARIES_ID, "example-notepad-bin", "Program files",
                HOME + "/bin");
        SoftwareElement help = registerElement(HELP_ID, "example-notepad-help", "Help pages",
                HOME + "/help");
        // One element installed three times: each copy is an instance of
        // the same identifier, numbered by the registry in turn.
        List<SoftwareElement> dictionaries = new ArrayList<>();
        String[][] languages = {{"en", "English"}, {"de", "German"}, {"fr", "French"}};
        for (String[] language : languages) {
            dictionaries.add(registerElement(DICTIONARY_ID, "example-notepad-dictionary-" + language[0],
                    language[1] + " dictionary", HOME + "/dictionaries/" + language[0]));
        }
        SoftwareElement english = dictionaries.get(0);
        SoftwareElement german = dictionaries.get(1);
        SoftwareElement french = dictionaries.get(2);
        // The numbers are the registry's to choose (a registry that was
        // used before may not start again at 1): what holds is that each
        // copy got a number of its own, in the order they were registered.
        expect(english.getInstanceNumber() < german.getInstanceNumber()
                        && german.getInstanceNumber() < french.getInstanceNumber(),
                "the dictionaries were given instance numbers " + english.getInstanceNumber() + ", "
                        + german.getInstanceNumber() + ", " + french.getInstanceNumber()
                        + ": expected three different numbers, increasing in the order of registration");
        say("the three dictionaries are instances " + english.getInstanceNumber() + ", "
                + german.getInstanceNumber() + " and " + french.getInstanceNumber() + " of " + DICTIONARY_ID);

        step("Install: link the components");
        // Links name registered components, so they are made only after
        // every component is registered. The registry keeps both ends of a
        // link but writes its view back into the first argument only: the
        // second object held here does not show the new link, so whatever
        // is shown below is read back from the registry.
        addChild(product, editor);
        addChild(product, spell);
        addChild(editor, binaries);
        // Setting the parent from the child's end makes the same link.
        registry.n_setParent(help, editor);
        expect(help.getParent() != null && EDITOR_ID.equals(help.getParent().getID()),
                "after n_setParent the help pages have parent " + help.getParent());
        say("parent of " + ref(help) + " set to " + ref(editor));
        for (SoftwareElement dictionary : dictionaries) {
            addChild(spell, dictionary);
        }
        // The product needs the shared runtime; the spell checker needs the
        // editor; each dictionary is an add-on that depends on the spell
        // checker; the French dictionary's hyphenation uses the runtime.
        check(registry.n_addRequiredComponent(product, runtime), "product requires the runtime");
        say(ref(product) + " requires " + ref(runtime));
        check(registry.n_addRequiredComponent(spell, editor), "spell checker requires the editor");
        say(ref(spell) + " requires " + ref(editor));
        for (SoftwareElement dictionary : dictionaries) {
            check(registry.n_addDependentComponent(spell, dictionary),
                    "dictionary " + ref(dictionary) + " depends on the spell checker");
            say(ref(dictionary) + " depends on " + ref(spell));
        }
        check(registry.n_addRequiredComponent(french, runtime), "French dictionary requires the runtime");
        say(ref(french) + " requires " + ref(runtime));

        step("Install: record compatible versions and application data");
        // Version 2.1.0 still reads the files of 2.0.0 and 1.9.0.
        for (String version : new String[] {"2.0.0", "1.9.0"}) {
            check(registry.n_addCompatibleVersion(product, version),
                    "recording compatible version " + version);
            say(ref(product) + " is backward compatible with " + version);
        }
        // Application data is free-form text the product keeps for itself.
        String[][] data = {
            {"edition", "Community"},
            {"licenseKey", "TRIAL-0000-0000"},
            {"settingsFile", "~/.config/example-notepad/settings.ini"},
        };
        for (String[] pair : data) {
            check(registry.n_setData(product, pair[0], pair[1]), "setting data " + pair[0]);
            say(ref(product) + ": " + pair[0] + " = " + pair[1]);
        }

        // ---------------------------------------------------------------
        // Administrator: look the installation up.
        // ---------------------------------------------------------------
        step("Look up components by query");
        // A query matches every criterion that is not null; instance 0
        // matches any instance.
        RegistryComponent found = find(new RegistryQuery(PRODUCT_ID), "the product by identifier");
        printDetails(found);
        find(RegistryQuery.byUniqueName("example-notepad-spellcheck"), "the spell checker by unique name");
        int germanInstance = german.getInstanceNumber();
        RegistryComponent foundGerman = find(new RegistryQuery(DICTIONARY_ID, germanInstance, null, null, null),
                "instance " + germanInstance + " of the dictionary");
        expect(foundGerman.getDisplayName().equals("German dictionary"),
                "instance " + germanInstance + " of the dictionary is " + foundGerman.getDisplayName());
        // Finding nothing is an answer, not an error: n_get returns null.
        RegistryComponent none = registry.n_get(new RegistryQuery(PRODUCT_ID, 0, "9.9", null, null));
        expect(none == null, "a query for version 9.9 found " + none);
        say("query for " + PRODUCT_ID + " version 9.9: nothing matches");

        // The registry compares identity (identifier and instance) and version.
        int same = registry.n_componentsEqual(product, found);
        expect(same == 1, "n_componentsEqual(product, found product) = " + same);
        say("the product held here and the one found are the same component");
        int differ = registry.n_componentsEqual(english, german);
        expect(differ == 0, "n_componentsEqual(English, German) = " + differ);
        say(ref(english) + " and " + ref(german) + " are different components");

        step("List every registered component");
        List<RegistryComponent> everything = all();
        for (RegistryComponent c : everything) {
            say(line(c));
        }
        say(everything.size() + " components");
        expect(everything.size() == 9, "expected 9 components, the registry lists " + everything.size());

        step("Walk the tree from the product down");
        printTree(found, "   ");
        RegistryComponent parent = registry.n_getParent(foundGerman);
        expect(parent != null && SPELL_ID.equals(parent.getID()),
                "parent of the German dictionary is " + (parent == null ? "none" : ref(parent)));
        say("parent of " + ref(foundGerman) + ": " + ref(parent) + " (" + parent.getDisplayName() + ")");
        expect(registry.n_getParent(product) == null, "the product has a parent");
        say(ref(product) + " has no parent: it is the top of its tree");

        step("Follow required and dependent links");
        // Each link was recorded once and shows from both of its ends.
        sayLinks(runtime, "required by", registry.n_getDependentComponents(runtime));
        sayLinks(product, "requires", registry.n_getRequiredComponents(product));
        sayLinks(spell, "requires", registry.n_getRequiredComponents(spell));
        sayLinks(spell, "has dependents", registry.n_getDependentComponents(spell));
        sayLinks(french, "requires", registry.n_getRequiredComponents(french));

        step("Read versions and application data back");
        List<String> versions = versions(product);
        say(ref(product) + " compatible versions: " + versions);
        expect(versions.contains("2.0.0") && versions.contains("1.9.0"),
                "the compatible versions read back are " + versions);
        String edition = registry.n_getData(product, "edition");
        expect("Community".equals(edition), "edition read back as " + edition);
        say(ref(product) + " edition: " + edition);
        say(ref(product) + " data: " + dataPairs(product));

        // ---------------------------------------------------------------
        // Maintenance: remove what is no longer true.
        // ---------------------------------------------------------------
        step("Maintenance: drop a compatible version and a data key");
        check(registry.n_removeCompatibleVersion(product, "1.9.0"), "removing compatible version 1.9.0");
        say(ref(product) + " compatible versions now: " + versions(product));
        // Setting a null value removes the key.
        check(registry.n_setData(product, "licenseKey", null), "removing data licenseKey");
        String licence = registry.n_getData(product, "licenseKey");
        expect(licence == null, "licenseKey still reads " + licence);
        say(ref(product) + " licenseKey: none; data now: " + dataPairs(product));

        step("Maintenance: uninstall the French dictionary alone");
        // Undo each of its links first and check it went, so that a link
        // that was never made shows up here as a failed status.
        check(registry.n_removeChildComponent(spell, french), "unlinking the French dictionary from its feature");
        say(ref(french) + " is no longer a child of " + ref(spell));
        check(registry.n_removeDependentComponent(spell, french),
                "removing the French dictionary as a dependent of the spell checker");
        say(ref(french) + " no longer depends on " + ref(spell));
        check(registry.n_removeRequiredComponent(french, runtime),
                "removing the French dictionary's need of the runtime");
        say(ref(french) + " no longer requires " + ref(runtime));
        // Read it back rather than trust the object held here: a call writes
        // back only into its first argument, and this object was the second
        // argument of some of the unlinking calls.
        RegistryComponent unlinked = lookup(DICTIONARY_ID, french.getInstanceNumber());
        expect(unlinked.getParent() == null && registry.n_getParent(unlinked) == null
                        && unlinked.getRequiredComponents().isEmpty()
                        && unlinked.getDependentComponents().isEmpty(),
                "the French dictionary still has links: " + unlinked);
        say(ref(french) + " has no parent and no links left");
        unregister(french);
        sayLinks(spell, "children now", registry.n_getChildComponents(spell));
        sayLinks(runtime, "required by now", registry.n_getDependentComponents(runtime));

        step("What the registry holds now");
        printTree(lookup(PRODUCT_ID, product.getInstanceNumber()), "   ");
        List<RegistryComponent> left = all();
        say(left.size() + " components registered");

        if (keep) {
            System.out.println();
            System.out.println("Example finished: " + left.size() + " components kept under " + root
                    + " (--keep)");
            return;
        }

        // ---------------------------------------------------------------
        // Uninstaller: remove everything, leaves first.
        // ---------------------------------------------------------------
        step("Uninstall: unregister every component");
        // The registry drops every link to a component it unregisters;
        // going from the leaves up means no step leaves a component whose
        // parent is already gone.
        List<RegistryComponent> order = List.of(binaries, help, english, german, editor, spell,
                product, runtime);
        for (RegistryComponent c : order) {
            unregister(c);
        }
        List<RegistryComponent> remaining = all();
        expect(remaining.isEmpty(), remaining.size() + " components are still registered");
        say("the registry is empty again");

        System.out.println();
        System.out.println("Example finished: every step succeeded and the registry under " + root
                + " is empty again");
    }

    // -------------------------------------------------------------------
    // Building components
    // -------------------------------------------------------------------

    private static void fill(RegistryComponent c, String uniqueName, String version,
            String displayName, String location, String uninstaller) {
        if (uniqueName != null) {
            c.setUniqueName(uniqueName);
        }
        c.setVersion(version);
        c.setDisplayName(displayName);
        c.setVendor(VENDOR);
        c.setLocation(location);
        c.setUninstaller(uninstaller);
    }

    private SoftwareFeature registerFeature(String id, String uniqueName, String displayName, String name) {
        SoftwareFeature f = new SoftwareFeature(uniqueName);
        f.setID(id);
        // The feature's own uninstaller is the product's, told which feature.
        fill(f, null, "2.1.0", displayName, HOME, UNINSTALLER + " --feature " + name);
        register(f);
        return f;
    }

    private SoftwareElement registerElement(String id, String uniqueName, String displayName, String location) {
        SoftwareElement e = new SoftwareElement(uniqueName);
        e.setID(id);
        fill(e, null, "2.1.0", displayName, location, null);
        register(e);
        return e;
    }

    /** Registers a component as a new instance: the registry numbers it and writes the number back. */
    private void register(RegistryComponent c) {
        // Instance 0 asks the registry for the next free number.
        c.setInstanceNumber(0);
        check(registry.n_register(c), "registering " + c.getID());
        expect(c.getInstanceNumber() > 0, "the registry gave " + c.getID() + " no instance number");
        registered.add(c);
        say("registered " + line(c));
    }

    private void unregister(RegistryComponent c) {
        check(registry.n_unregister(c), "unregistering " + ref(c));
        registered.remove(c);
        say("unregistered " + ref(c));
    }

    /**
     * Unregisters what this run registered and still holds, newest first so
     * that children go before their parents. Problems are reported, not
     * thrown: the failure that got here is the one to tell.
     */
    private void removeLeftovers() {
        for (int i = registered.size() - 1; i >= 0; i--) {
            RegistryComponent c = registered.get(i);
            int status = registry.n_unregister(c);
            if (status == OK) {
                System.err.println("RegistryExample: cleanup: unregistered " + ref(c));
            } else {
                System.err.println("RegistryExample: cleanup: could not unregister " + ref(c)
                        + ": the registry returned status " + status + " (" + statusMeaning(status) + ")");
            }
        }
        registered.clear();
    }

    private void addChild(RegistryComponent parent, RegistryComponent child) {
        check(registry.n_addChildComponent(parent, child),
                "linking " + ref(child) + " as a child of " + ref(parent));
        say(ref(child) + " is a child of " + ref(parent));
    }

    // -------------------------------------------------------------------
    // Reading the registry
    // -------------------------------------------------------------------

    private RegistryComponent find(RegistryQuery query, String what) {
        RegistryComponent c = registry.n_get(query);
        expect(c != null, "no component matches the query for " + what + ": " + query);
        say("found " + what + ": " + line(c));
        return c;
    }

    /** The registry's current view of one instance. */
    private RegistryComponent lookup(String id, int instance) {
        RegistryComponent c = registry.n_get(new RegistryQuery(id, instance, null, null, null));
        expect(c != null, ref(id, instance) + " is not registered");
        return c;
    }

    private List<RegistryComponent> all() {
        RegistryComponent[] components = registry.n_getAll();
        expect(components != null, "the registry gave no list of its components");
        return Arrays.asList(components);
    }

    private List<String> versions(RegistryComponent c) {
        Vector<String> versions = registry.n_getCompatibleVersions(c);
        return versions == null ? List.of() : versions;
    }

    private List<KeyValuePair> dataPairs(RegistryComponent c) {
        Vector<KeyValuePair> pairs = registry.n_getDataPairs(c);
        return pairs == null ? List.of() : pairs;
    }

    /** Prints a component and, indented below it, its children, found through the registry. */
    private void printTree(RegistryComponent c, String indent) {
        System.out.println(indent + line(c));
        RegistryComponent[] children = registry.n_getChildComponents(c);
        if (children != null) {
            for (RegistryComponent child : children) {
                printTree(child, indent + "    ");
            }
        }
    }

    private static void printDetails(RegistryComponent c) {
        say("   kind:         " + kind(c));
        say("   unique name:  " + c.getUniqueName());
        say("   display name: " + c.getDisplayName());
        say("   version:      " + c.getVersion());
        say("   vendor:       " + c.getVendor());
        say("   location:     " + c.getLocation());
        say("   uninstaller:  " + c.getUninstaller());
        say("   children:     " + c.getChildren());
        say("   requires:     " + c.getRequiredComponents());
        say("   compatible:   " + c.getBackwardCompatableVersions());
        say("   data:         " + c.getAppData());
    }

    private static void sayLinks(RegistryComponent c, String relation, RegistryComponent[] linked) {
        List<String> refs = new ArrayList<>();
        if (linked != null) {
            for (RegistryComponent other : linked) {
                refs.add(ref(other));
            }
        }
        say(ref(c) + " " + relation + ": " + (refs.isEmpty() ? "none" : String.join(", ", refs)));
    }

    // -------------------------------------------------------------------
    // Output and checks
    // -------------------------------------------------------------------

    private void step(String title) {
        System.out.println();
        System.out.println("== " + ++stepNumber + ". " + title);
    }

    private static void say(String text) {
        System.out.println("   " + text);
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
        return ref(c.getID(), c.getInstanceNumber());
    }

    private static String ref(String id, int instance) {
        return id + "#" + instance;
    }

    private static String line(RegistryComponent c) {
        return String.format("%-9s %-38s %-6s %s", kind(c), ref(c), c.getVersion(), c.getDisplayName());
    }

    /** Stops the example unless the registry reported success. */
    private static void check(int status, String what) {
        if (status != OK) {
            throw new ExampleFailure(what + ": the registry returned status " + status
                    + " (" + statusMeaning(status) + ")");
        }
    }

    private static void expect(boolean condition, String failure) {
        if (!condition) {
            throw new ExampleFailure(failure);
        }
    }

    /** The meaning of the bundled registry library's failure statuses. */
    private static String statusMeaning(int status) {
        switch (status) {
            case -1: return "invalid argument";
            case -2: return "no such component, link, version or key";
            case -3: return "already there";
            case -4: return "out of memory";
            case -5: return "the registry's storage under the root is unusable";
            case -6: return "another process held the registry's lock too long";
            default: return "unknown status";
        }
    }
}
