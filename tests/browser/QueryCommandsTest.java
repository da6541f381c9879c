package com.tarsk.mirel.ledra.browser;

import static com.tarsk.mirel.ledra.browser.Harness.api;
import static com.tarsk.mirel.ledra.browser.Harness.browser;
import static com.tarsk.mirel.ledra.browser.Harness.component;
import static com.tarsk.mirel.ledra.browser.Harness.register;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.google.gson.JsonArray;
import com.google.gson.JsonNull;
import com.google.gson.JsonObject;
import com.google.gson.JsonParser;
import com.tarsk.mirel.ledra.LedraAPI;
import com.tarsk.mirel.ledra.RegistryComponent;

import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Stream;

import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** list, show, requires, whatrequires, children, owner and tree, in every output format. */
class QueryCommandsTest {

    @TempDir
    static Path work;

    /** runtime; app (requires runtime) with features f1, f2 (f2 requires f1); f1 with elements e1, e2; tool#1, tool#2. */
    static Path root;

    @BeforeAll
    static void registry() throws Exception {
        root = Files.createDirectory(work.resolve("queries"));
        LedraAPI api = api(root);
        RegistryComponent runtime = register(api, component(RegistryComponent.COMPONENT, "com.acme.runtime", "3.0", "Runtime"));
        RegistryComponent app = component(RegistryComponent.PRODUCT, "com.acme.app", "1.2", "App");
        app.setUninstaller(null);
        app.addBackwardCompatableVersion(Harness.versions("1.1", "1.0"));
        app.setAppData(Harness.data("zeta", "last", "alpha", "first", "unset", null));
        app.setLocation("/opt/app");
        register(api, app);
        RegistryComponent f1 = register(api, component(RegistryComponent.FEATURE, "com.acme.app.f1", "1.2", "Feature one"));
        RegistryComponent f2 = register(api, component(RegistryComponent.FEATURE, "com.acme.app.f2", "1.2", "Feature two"));
        RegistryComponent e1 = component(RegistryComponent.ELEMENT, "com.acme.app.e1", "1.2", "Binaries");
        e1.setLocation("/opt/app/bin");
        register(api, e1);
        RegistryComponent e2 = component(RegistryComponent.ELEMENT, "com.acme.app.e2", "1.2", "Everything else");
        e2.setLocation("/opt/app");
        register(api, e2);
        for (String v : List.of("0.9", "1.0")) {
            RegistryComponent tool = component(RegistryComponent.COMPONENT, "org.other.tool", v, "Tool " + v);
            tool.setVendor("Other");
            register(api, tool);
        }
        assertEquals(0, api.n_addRequiredComponent(app, runtime));
        assertEquals(0, api.n_addChildComponent(app, f1));
        assertEquals(0, api.n_addChildComponent(app, f2));
        assertEquals(0, api.n_addRequiredComponent(f2, f1));
        assertEquals(0, api.n_addChildComponent(f1, e1));
        assertEquals(0, api.n_addChildComponent(f1, e2));
    }

    static Stream<Arguments> queries() {
        return Stream.of(
                // arguments, exit status, the refs printed
                Arguments.of(List.of("list"), 0, List.of("com.acme.runtime#1", "com.acme.app#1",
                        "com.acme.app.f1#1", "com.acme.app.f2#1", "com.acme.app.e1#1", "com.acme.app.e2#1",
                        "org.other.tool#1", "org.other.tool#2")),
                Arguments.of(List.of("list", "com.acme.app.*"), 0, List.of("com.acme.app.f1#1",
                        "com.acme.app.f2#1", "com.acme.app.e1#1", "com.acme.app.e2#1")),
                Arguments.of(List.of("list", "com.acme.app.f?", "org.*"), 0, List.of("com.acme.app.f1#1",
                        "com.acme.app.f2#1", "org.other.tool#1", "org.other.tool#2")),
                // Dots are not wildcards.
                Arguments.of(List.of("list", "com.acme.app"), 0, List.of("com.acme.app#1")),
                Arguments.of(List.of("list", "com?acme?app"), 0, List.of("com.acme.app#1")),
                Arguments.of(List.of("list", "com.acme.ap"), 3, List.of()),
                // Stars take what the characters between them leave, however many they are.
                Arguments.of(List.of("list", "*o*t*h*e*r*.*t*o*o*l*"), 0, List.of("org.other.tool#1", "org.other.tool#2")),
                Arguments.of(List.of("list", "*".repeat(40) + "x"), 3, List.of()),
                Arguments.of(List.of("list", "--type", "element"), 0, List.of("com.acme.app.e1#1", "com.acme.app.e2#1")),
                Arguments.of(List.of("list", "--type", "component"), 0, List.of("com.acme.runtime#1",
                        "org.other.tool#1", "org.other.tool#2")),
                Arguments.of(List.of("list", "--type", "product", "org.*"), 3, List.of()),
                Arguments.of(List.of("list", "--vendor", "Other"), 0, List.of("org.other.tool#1", "org.other.tool#2")),
                Arguments.of(List.of("list", "--vendor", "other"), 3, List.of()),
                Arguments.of(List.of("show", "org.other.tool"), 0, List.of("org.other.tool#1", "org.other.tool#2")),
                Arguments.of(List.of("show", "org.other.tool", "2"), 0, List.of("org.other.tool#2")),
                Arguments.of(List.of("show", "org.other.tool", "3"), 3, List.of()),
                Arguments.of(List.of("requires", "com.acme.app"), 0, List.of("com.acme.runtime#1")),
                Arguments.of(List.of("requires", "com.acme.runtime"), 3, List.of()),
                Arguments.of(List.of("requires", "com.acme.nothing"), 3, List.of()),
                Arguments.of(List.of("whatrequires", "com.acme.runtime"), 0, List.of("com.acme.app#1")),
                Arguments.of(List.of("whatrequires", "com.acme.app.f1", "1"), 0, List.of("com.acme.app.f2#1")),
                Arguments.of(List.of("whatrequires", "com.acme.app"), 3, List.of()),
                Arguments.of(List.of("children", "com.acme.app"), 0, List.of("com.acme.app.f1#1", "com.acme.app.f2#1")),
                Arguments.of(List.of("children", "com.acme.app.e1"), 3, List.of()),
                Arguments.of(List.of("owner", "/opt/app/bin"), 0, List.of("com.acme.app.e1#1")),
                Arguments.of(List.of("owner", "/opt/app/bin/tool"), 0, List.of("com.acme.app.e1#1")),
                Arguments.of(List.of("owner", "/opt/app/./share/../bin/"), 0, List.of("com.acme.app.e1#1")),
                Arguments.of(List.of("owner", "/opt/app/doc/readme"), 0, List.of("com.acme.app#1", "com.acme.app.e2#1")),
                Arguments.of(List.of("owner", "/opt/apple"), 3, List.of()),
                Arguments.of(List.of("owner", "/opt/com.acme.runtime"), 0, List.of("com.acme.runtime#1")),
                Arguments.of(List.of("owner", "/srv"), 3, List.of()));
    }

    @ParameterizedTest(name = "{0} -> exit {1}")
    @MethodSource("queries")
    void queriesFindWhatTheyAskFor(List<String> args, int exit, List<String> refs) {
        List<String> all = new ArrayList<>(args);
        all.add("--format=%{ref}\\n");
        Harness.Result r = browser(root, all.toArray(new String[0]));
        assertEquals(exit, r.exit(), r.toString());
        assertEquals(refs, r.lines(), r.toString());
        if (exit == 3) {
            assertTrue(r.err().startsWith("ledra-browser: "), r.toString());
        }
        // The JSON form gives the same components.
        List<String> jsonArgs = new ArrayList<>(args);
        jsonArgs.add("--json");
        Harness.Result json = browser(root, jsonArgs.toArray(new String[0]));
        assertEquals(exit, json.exit(), json.toString());
        if (exit == 0) {
            List<String> jsonRefs = new ArrayList<>();
            for (var c : json.json().getAsJsonObject().getAsJsonArray("components")) {
                JsonObject o = c.getAsJsonObject();
                jsonRefs.add(o.get("id").getAsString() + "#" + o.get("instance").getAsInt());
            }
            assertEquals(refs, jsonRefs, json.toString());
        }
    }

    @Test
    void jsonCarriesEveryFieldWithNullsAndOrder() {
        Harness.Result r = browser(root, "show", "--json", "com.acme.app");
        assertEquals(0, r.exit(), r.toString());
        JsonArray components = r.json().getAsJsonObject().getAsJsonArray("components");
        assertEquals(1, components.size(), r.toString());
        JsonObject expected = JsonParser.parseString("{"
                + "\"id\": \"com.acme.app\", \"instance\": 1, \"type\": \"product\", \"typeCode\": 0,"
                + "\"version\": \"1.2\", \"vendor\": \"Vendor of com.acme.app\","
                + "\"uniqueName\": \"com.acme.app-unique\","
                + "\"displayNames\": [{\"language\": \"en\", \"name\": \"App\"}],"
                + "\"location\": \"/opt/app\", \"uninstaller\": null, \"parent\": null,"
                + "\"children\": [{\"id\": \"com.acme.app.f1\", \"instance\": 1, \"version\": \"1.2\"},"
                + "               {\"id\": \"com.acme.app.f2\", \"instance\": 1, \"version\": \"1.2\"}],"
                + "\"requires\": [{\"id\": \"com.acme.runtime\", \"instance\": 1, \"version\": \"3.0\"}],"
                + "\"dependents\": [], \"compatibleVersions\": [\"1.1\", \"1.0\"],"
                + "\"data\": [{\"key\": \"zeta\", \"value\": \"last\"}, {\"key\": \"alpha\", \"value\": \"first\"},"
                + "         {\"key\": \"unset\", \"value\": null}]"
                + "}").getAsJsonObject();
        assertEquals(expected, components.get(0), r.toString());
        assertEquals(JsonNull.INSTANCE, components.get(0).getAsJsonObject().get("uninstaller"));
    }

    static Stream<Arguments> templates() {
        return Stream.of(
                // template, what it prints for com.acme.app
                Arguments.of("%{id}|%{instance}|%{type}|%{typeCode}\\n", "com.acme.app|1|product|0\n"),
                Arguments.of("%{ref} %{version} %{vendor}", "com.acme.app#1 1.2 Vendor of com.acme.app"),
                Arguments.of("%{uninstaller},%{parent},%{dependents}\\n", "(none),(none),(none)\n"),
                Arguments.of("%{children}\\t%{requires}", "com.acme.app.f1#1 (1.2), com.acme.app.f2#1 (1.2)\t"
                        + "com.acme.runtime#1 (3.0)"),
                Arguments.of("%{compatibleVersions};%{data}", "1.1, 1.0;zeta=last, alpha=first, unset=(none)"),
                Arguments.of("100%% %{displayName} \\\\n", "100% App \\n"),
                Arguments.of("%{uniqueName}@%{location}", "com.acme.app-unique@/opt/app"),
                Arguments.of("plain", "plain"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("templates")
    void templatesPrintFieldsByName(String template, String expected) {
        Harness.Result r = browser(root, "show", "com.acme.app", "--format", template);
        assertEquals(0, r.exit(), r.toString());
        assertEquals(expected, r.out(), r.toString());
    }

    @Test
    void badTemplatesAreUsageErrorsBeforeAnyOutput() {
        for (String[] c : new String[][] {
                {"%{nope}", "unknown field 'nope'"},
                {"%{id", "is not closed"},
                {"%d", "a lone '%'"},
                {"\\x", "unknown escape"},
                {"%{id}\\", "a lone '\\' at position 6"}}) {
            Harness.Result r = browser(root, "list", "--format", c[0]);
            assertEquals(2, r.exit(), r.toString());
            assertTrue(r.err().contains(c[1]), r.toString());
            assertEquals("", r.out(), r.toString());
        }
    }

    /**
     * Only an absolute registered location is a directory to be inside of;
     * an empty or relative one would otherwise stand for the browser's
     * working directory, and own whatever lies below it.
     */
    @Test
    void emptyAndRelativeLocationsMatchOnlyAsWritten() throws Exception {
        Path at = Files.createDirectory(work.resolve("relative-locations"));
        LedraAPI api = api(at);
        for (String[] c : new String[][] {{"empty", ""}, {"relative", "rel"}, {"absolute", "/srv/data"}}) {
            RegistryComponent component = component(RegistryComponent.COMPONENT, c[0], "1", c[0]);
            component.setLocation(c[1]);
            register(api, component);
        }
        String cwd = Path.of("").toAbsolutePath().toString();
        for (Object[] c : new Object[][] {
                // LOCATION, exit status, the refs printed
                {cwd + "/rel/file", 3, List.of()},
                {cwd + "/anything", 3, List.of()},
                {"rel/file", 3, List.of()},
                {"rel", 0, List.of("relative#1")},
                {"/srv/data/file", 0, List.of("absolute#1")}}) {
            Harness.Result r = browser(at, "owner", (String) c[0], "--format=%{ref}\\n");
            assertEquals(c[1], r.exit(), c[0] + ": " + r);
            assertEquals(c[2], r.lines(), c[0] + ": " + r);
        }
        Harness.Result empty = browser(at, "owner", "");
        assertEquals(2, empty.exit(), empty.toString());
        assertTrue(empty.err().startsWith("ledra-browser: LOCATION must not be empty\n"), empty.toString());
        assertEquals("", empty.out(), empty.toString());
    }

    @Test
    void tableListAlignsColumns() {
        Harness.Result r = browser(root, "list", "--vendor", "Other");
        assertEquals(0, r.exit(), r.toString());
        assertEquals(List.of("org.other.tool#1  component  0.9  Tool 0.9",
                "org.other.tool#2  component  1.0  Tool 1.0"), r.lines(), r.toString());
    }

    static Stream<Arguments> hostileText() {
        return Stream.of(
                // what, the value, how table and tree show it
                Arguments.of("a forged line", "1.0\nevil#9  product  9.9  Forged", "1.0\\nevil#9  product  9.9  Forged"),
                Arguments.of("NUL", "a\0b", "a\\x00b"),
                Arguments.of("tab and carriage return", "a\tb\rc", "a\\tb\\rc"),
                Arguments.of("terminal escape and DEL", "\u001b[31mred\u007f", "\\x1b[31mred\\x7f"),
                Arguments.of("unit separator", "x\u001fy", "x\\x1fy"),
                Arguments.of("backslash", "C:\\new", "C:\\\\new"),
                Arguments.of("beyond ASCII, as it is", "caf\u00e9 \u00fc\u0085", "caf\u00e9 \u00fc\u0085"),
                // A column whose every value is empty is no column's width at all.
                Arguments.of("empty, as it is", "", ""));
    }

    /** Columns are as wide as their widest value in characters, not in UTF-16 units. */
    @Test
    void aTableAlignsCharactersBeyondTheBasicPlaneAsOneEach() throws Exception {
        Path root = Files.createDirectory(work.resolve("beyond-the-plane"));
        LedraAPI api = api(root);
        register(api, component(RegistryComponent.COMPONENT, "a", "\ud835\udfd9", "A"));
        register(api, component(RegistryComponent.COMPONENT, "b", "ab", "B"));
        Harness.Result list = browser(root, "list");
        assertEquals(0, list.exit(), list.toString());
        assertEquals(List.of("a#1  component  \ud835\udfd9   A", "b#1  component  ab  B"), list.lines(),
                list.toString());
    }

    /**
     * Columns are as wide as a terminal draws their values: a wide character
     * (CJK, most emoji) takes two columns, a combining mark and a zero-width
     * character none.
     */
    @Test
    void aTableAlignsWideCombiningAndZeroWidthCharacters() throws Exception {
        Path root = Files.createDirectory(work.resolve("wide-and-combining"));
        LedraAPI api = api(root);
        register(api, component(RegistryComponent.COMPONENT, "a", "abcd", "A"));
        register(api, component(RegistryComponent.COMPONENT, "\u65e5", "\u65e5\u672c", "B"));
        register(api, component(RegistryComponent.COMPONENT, "e\u0301", "e\u0301", "C"));
        register(api, component(RegistryComponent.COMPONENT, "c", "\ud83d\ude00", "D"));
        register(api, component(RegistryComponent.COMPONENT, "z", "x\u200by\ufeff", "E"));
        register(api, component(RegistryComponent.COMPONENT, "f", "\uff12.\uff10", "F"));
        Harness.Result list = browser(root, "list");
        assertEquals(0, list.exit(), list.toString());
        assertEquals(List.of(
                "a#1   component  abcd   A",
                "\u65e5#1  component  \u65e5\u672c   B",
                "e\u0301#1   component  e\u0301      C",
                "c#1   component  \ud83d\ude00     D",
                "z#1   component  x\u200by\ufeff     E",
                "f#1   component  \uff12.\uff10  F"), list.lines(), list.toString());
    }

    /**
     * A value holding control characters stays on its component's line in
     * list, tree and show, escaped as ls -b does; --json keeps it as it is.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("hostileText")
    void controlCharactersInValuesAreEscapedOneLineEach(String what, String value, String shown) throws Exception {
        Path hostile = Files.createDirectory(work.resolve("hostile-" + what.replaceAll("[^a-z]", "-")));
        LedraAPI api = api(hostile);
        RegistryComponent c = component(RegistryComponent.COMPONENT, "h", value, value);
        c.setAppData(Harness.data("key", value));
        register(api, c);

        Harness.Result list = browser(hostile, "list");
        assertEquals(0, list.exit(), list.toString());
        assertEquals(List.of("h#1  component  " + shown + "  " + shown), list.lines(), list.toString());
        Harness.Result tree = browser(hostile, "tree");
        assertEquals(0, tree.exit(), tree.toString());
        assertEquals(List.of(shown + "  [component h#1, " + shown + "]"), tree.lines(), tree.toString());
        Harness.Result show = browser(hostile, "show", "h");
        assertEquals(0, show.exit(), show.toString());
        List<String> lines = show.lines();
        assertEquals(14, lines.size(), "a header and 13 fields, one line each\n" + show);
        assertTrue(lines.contains("  display name: " + shown), show.toString());
        assertTrue(lines.contains("  version:      " + shown), show.toString());
        assertTrue(lines.contains("  data:         key = " + shown), show.toString());

        Harness.Result json = browser(hostile, "list", "--json");
        assertEquals(value, json.json().getAsJsonObject().getAsJsonArray("components").get(0).getAsJsonObject()
                .get("version").getAsString(), "--json as stored\n" + json);
        // ...with every control character a JSON escape: only the layout's newlines are raw.
        assertFalse(json.out().chars().anyMatch(ch -> ch == 0x7f || (ch < 0x20 && ch != '\n')), json.out());
    }

    /**
     * An error names what it is about escaped as the output is, so that it
     * stays one line on standard error whatever an id holds: here an id
     * that would forge a line of its own.
     */
    @Test
    void errorsAreOneLineWhateverTheIdsTheyNameHold() throws Exception {
        String id = "h\nledra-browser: forged";
        Path hostile = Files.createDirectory(work.resolve("hostile-errors"));
        register(api(hostile), component(RegistryComponent.COMPONENT, id, "1", "H"));
        Path doc = work.resolve("hostile-errors.json");
        assertEquals(0, browser(hostile, "export", "-o", doc.toString()).exit());

        for (Harness.Result r : List.of(browser(hostile, "show", id + "2"), browser(hostile, "show", id, "7"),
                browser(hostile, "import", "--merge", doc.toString()))) {
            assertTrue(r.exit() != 0, r.toString());
            assertTrue(r.err().contains("h\\nledra-browser: forged"), r.toString());
            for (String line : r.err().split("\n")) {
                assertTrue(line.startsWith("ledra-browser: ") && !line.startsWith("ledra-browser: forged")
                        || line.startsWith("Try 'ledra-browser "), r.toString());
            }
        }
    }

    /** show gives a data pair without a value the dash of every absent field, and the text "null" as itself. */
    @Test
    void showMarksAbsentValuesAsItsOtherAbsentFields() throws Exception {
        Path absent = Files.createDirectory(work.resolve("absent"));
        RegistryComponent c = component(RegistryComponent.COMPONENT, "a", "1", "A");
        c.setAppData(Harness.data("unset", null, "word", "null", "empty", ""));
        register(api(absent), c);
        Harness.Result show = browser(absent, "show", "a");
        assertEquals(0, show.exit(), show.toString());
        List<String> lines = show.lines();
        assertTrue(lines.contains("  uninstaller:  -"), show.toString());
        int data = lines.indexOf("  data:         unset = -");
        assertTrue(data > 0, show.toString());
        assertEquals(List.of("                word = null", "                empty = "),
                lines.subList(data + 1, lines.size()), show.toString());
    }

    @Test
    void treeNestsAndGivesDepthsInJson() {
        Harness.Result r = browser(root, "tree");
        assertEquals(0, r.exit(), r.toString());
        assertEquals(List.of(
                "Runtime  [component com.acme.runtime#1, 3.0]",
                "App  [product com.acme.app#1, 1.2]",
                "    Feature one  [feature com.acme.app.f1#1, 1.2]",
                "        Binaries  [element com.acme.app.e1#1, 1.2]",
                "        Everything else  [element com.acme.app.e2#1, 1.2]",
                "    Feature two  [feature com.acme.app.f2#1, 1.2]",
                "Tool 0.9  [component org.other.tool#1, 0.9]",
                "Tool 1.0  [component org.other.tool#2, 1.0]"), r.lines(), r.toString());
        Harness.Result json = browser(root, "tree", "--json");
        List<String> depths = new ArrayList<>();
        for (var n : json.json().getAsJsonObject().getAsJsonArray("tree")) {
            JsonObject o = n.getAsJsonObject();
            depths.add(o.get("depth").getAsInt() + " " + o.get("ref").getAsString() + " " + o.get("loop").getAsBoolean());
        }
        assertEquals(List.of("0 com.acme.runtime#1 false", "0 com.acme.app#1 false", "1 com.acme.app.f1#1 false",
                "2 com.acme.app.e1#1 false", "2 com.acme.app.e2#1 false", "1 com.acme.app.f2#1 false",
                "0 org.other.tool#1 false", "0 org.other.tool#2 false"), depths, json.toString());
    }

    /** A chain deeper than any call stack would take. */
    @Test
    void treeDrawsAChainOfAnyDepth() throws Exception {
        Path deep = Files.createDirectory(work.resolve("deep"));
        int depth = 3000;
        Harness.chainOfParents(deep, depth);
        Harness.Result r = browser(deep, "tree", "--format", "%{depth} %{id}\\n");
        assertEquals(0, r.exit(), r.err());
        List<String> lines = r.lines();
        assertEquals(depth, lines.size());
        for (int i = 0; i < depth; i++) {
            assertEquals(i + " chain." + i, lines.get(i));
        }
    }

    /** Parent links written by another tool that loop: each component still appears once. */
    @Test
    void treeShowsEveryComponentOnceAndMarksLoops() throws Exception {
        Path loops = Files.createDirectory(work.resolve("loops"));
        Harness.parentLoops(loops);
        Harness.Result r = browser(loops, "tree");
        assertEquals(0, r.exit(), r.toString());
        assertEquals(List.of(
                "TOP  [component top#1, 1]",
                "A  [component a#1, 1]",
                "    B  [component b#1, 1]",
                "        C  [component c#1, 1]",
                "            A  [component a#1, 1] (loop: already above)",
                "SELF  [component self#1, 1]",
                "    SELF  [component self#1, 1] (loop: already above)"), r.lines(), r.toString());
    }
}
