package com.tarsk.mirel.ledra.browser;

import static com.tarsk.mirel.ledra.browser.Harness.api;
import static com.tarsk.mirel.ledra.browser.Harness.browser;
import static com.tarsk.mirel.ledra.browser.Harness.component;
import static com.tarsk.mirel.ledra.browser.Harness.register;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.google.gson.JsonArray;
import com.google.gson.JsonElement;
import com.google.gson.JsonNull;
import com.google.gson.JsonObject;
import com.google.gson.JsonParser;
import com.google.gson.JsonPrimitive;
import com.tarsk.mirel.ledra.KeyValuePair;
import com.tarsk.mirel.ledra.LedraAPI;
import com.tarsk.mirel.ledra.RegistryComponent;

import java.io.IOException;
import java.io.StringWriter;
import java.io.UncheckedIOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.attribute.PosixFileAttributeView;
import java.nio.file.attribute.PosixFileAttributes;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Random;
import java.util.Vector;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.TimeUnit;
import java.util.function.Function;
import java.util.function.UnaryOperator;
import java.util.stream.Stream;

import org.junit.jupiter.api.Assumptions;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.params.provider.MethodSource;

/** export and import: the round trip, and every way a document or a root is refused. */
class ExportImportTest {

    @TempDir
    static Path work;

    static Path source;
    static Path exported;
    static String document;

    static final String ODD = "nul\u0000 smile\uD83D\uDE00 last\uDBFF\uDFFF quote\" back\\ tab\t";

    /**
     * 1,000 components of every type (and a type code the registry does not
     * name), nulls, U+0000 and supplementary characters in every string
     * field, data pairs and versions out of alphabetical order, instance
     * numbers with gaps, a parent tree and requirements made in shuffled
     * order, so that each end's link list has an order of its own.
     */
    @BeforeAll
    static void registry() throws Exception {
        source = Files.createDirectory(work.resolve("source"));
        exported = work.resolve("exported.json");
        LedraAPI api = api(source);
        List<RegistryComponent> all = new ArrayList<>();
        int[] types = {RegistryComponent.PRODUCT, RegistryComponent.FEATURE, RegistryComponent.ELEMENT,
            RegistryComponent.COMPONENT, 7};
        for (int i = 0; i < 1000; i++) {
            RegistryComponent c = component(types[i % types.length], "pkg." + (i % 250), "v" + i, "name " + i);
            if (i % 7 == 0) {
                c.setVersion(null);
                c.setVendor(null);
                c.setDisplayName(null);
                c.setLocation(null);
                c.setUniqueName(null);
            }
            if (i % 11 == 0) {
                c.setDisplayName(ODD + i);
                c.setVendor(ODD);
                c.setUninstaller(ODD + "uninstall");
                c.setLocation("/opt/" + ODD);
            }
            c.addBackwardCompatableVersion(Harness.versions("z" + i, "a" + i, ODD));
            Vector<KeyValuePair> data = Harness.data("zz", "last", "aa", ODD, ODD, "key is odd");
            data.add(new KeyValuePair("empty", ""));
            c.setAppData(data);
            all.add(register(api, c));
        }
        // Gaps: instance numbers are kept, not renumbered.
        for (int i = 250; i < 1000; i += 97) {
            assertEquals(0, api.n_unregister(all.get(i)));
            all.set(i, null);
        }
        for (int i = 1; i < all.size(); i++) {
            RegistryComponent parent = all.get((i - 1) / 3);
            if (all.get(i) != null && parent != null) {
                assertEquals(0, api.n_addChildComponent(parent, all.get(i)));
            }
        }
        List<int[]> requires = new ArrayList<>();
        for (int i = 2; i < all.size(); i++) {
            requires.add(new int[] {i, i / 2});
            if (i / 5 != i / 2 && i / 5 != i) {
                requires.add(new int[] {i, i / 5});
            }
        }
        Collections.shuffle(requires, new Random(12));
        for (int[] r : requires) {
            if (all.get(r[0]) != null && all.get(r[1]) != null) {
                assertEquals(0, api.n_addRequiredComponent(all.get(r[0]), all.get(r[1])));
            }
        }
        Harness.Result r = browser(source, "export", "--output", exported.toString());
        assertEquals(0, r.exit(), r.toString());
        assertEquals("", r.out(), "--output writes nothing to standard output");
        document = Files.readString(exported, StandardCharsets.UTF_8);
    }

    private static JsonObject parse(String text) {
        return JsonParser.parseString(text).getAsJsonObject();
    }

    @Test
    void importThenExportGivesTheSameDocument() throws Exception {
        JsonObject original = parse(document);
        assertEquals(1000 - 8, original.getAsJsonArray("components").size());
        Path copy = Files.createDirectory(work.resolve("copy"));
        Harness.Result imported = browser(copy, "import", exported.toString());
        assertEquals(0, imported.exit(), imported.toString());
        Harness.Result again = browser(copy, "export");
        assertEquals(0, again.exit(), again.err());
        assertEquals(original, parse(again.out()));
        // Standard output and --output give the same document.
        assertEquals(original, parse(browser(source, "export").out()));
    }

    @Test
    void theDocumentHoldsTheOddCharactersAsThemselves() {
        JsonObject first = null;
        for (JsonElement c : parse(document).getAsJsonArray("components")) {
            if (c.getAsJsonObject().get("id").getAsString().equals("pkg.0")
                    && c.getAsJsonObject().get("instance").getAsInt() == 1) {
                first = c.getAsJsonObject();
            }
        }
        assertTrue(first != null, "pkg.0#1 is exported");
        assertEquals(ODD + "0", first.getAsJsonArray("displayNames").get(0).getAsJsonObject().get("name").getAsString());
        assertEquals(ODD, first.get("vendor").getAsString());
        assertTrue(first.get("version").isJsonNull());
        assertEquals(List.of("z0", "a0", ODD), stringsOf(first, "compatibleVersions"));
        List<String> keys = new ArrayList<>();
        first.getAsJsonArray("data").forEach(p -> keys.add(p.getAsJsonObject().get("key").getAsString()));
        assertEquals(List.of("zz", "aa", ODD, "empty"), keys);
        // gson escapes U+0000 in the text, and writes supplementary characters as UTF-8.
        assertTrue(document.contains("nul\\u0000 smile\uD83D\uDE00"), "raw text");
    }

    private static List<String> stringsOf(JsonObject o, String field) {
        List<String> result = new ArrayList<>();
        o.getAsJsonArray(field).forEach(e -> result.add(e.getAsString()));
        return result;
    }

    /** The components registered under root, in registration order, each as shown. */
    private static List<String> registeredIn(Path root, Function<RegistryComponent, String> shown) {
        List<String> there = new ArrayList<>();
        for (RegistryComponent c : api(root).n_getAll()) {
            there.add(shown.apply(c));
        }
        return there;
    }

    private static String identity(RegistryComponent c) {
        return c.getID() + "#" + c.getInstanceNumber();
    }

    private static String identityAndVersion(RegistryComponent c) {
        return identity(c) + " " + c.getVersion();
    }

    /**
     * A lone surrogate, which UTF-8 cannot carry, leaves as a JSON escape and
     * reads back; so does U+007F, a control character, next to a high
     * surrogate waiting for its pair too.
     */
    @Test
    void loneSurrogatesAndDeleteAreEscapedNotLost() throws Exception {
        String text = "a\uD800b\uDC00c\uD83D\uDE00\uD83D\u007f\u007fd\uD83D";
        StringWriter out = new StringWriter();
        var w = Json.writer(out);
        w.beginObject().name("key\u007f").value(text).endObject();
        w.close();
        String written = out.toString();
        assertEquals(text, parse(written).get("key\u007f").getAsString(), written);
        assertTrue(written.contains("\\ud800"), written);
        assertTrue(written.contains("\uD83D\uDE00"), written);
        assertTrue(written.contains("\\ud83d\\u007f\\u007fd"), written);
        assertFalse(written.contains("\u007f"), written);
    }

    static Stream<Arguments> faultyDocuments() {
        return Stream.<Arguments>of(
                // what is done to the document, what the refusal says
                Arguments.of("truncated", (UnaryOperator<String>) d -> d.substring(0, d.length() / 2),
                        "line "),
                Arguments.of("empty", (UnaryOperator<String>) d -> "", "line 1 column 1"),
                Arguments.of("a colon lost", (UnaryOperator<String>) d -> d.replaceFirst("\"format\":", "\"format\""),
                        "line 2 column"),
                Arguments.of("trailing text", (UnaryOperator<String>) d -> d + "{}", "more data after the document"),
                Arguments.of("not ours", (UnaryOperator<String>) d -> d.replace("\"ledra-registry\"", "\"other\""),
                        "\"format\" is \"other\""),
                Arguments.of("instance a string", (UnaryOperator<String>) d -> d.replaceFirst(
                        "\"instance\": 1,", "\"instance\": \"1\","), "components[0].instance: expected a whole number"),
                Arguments.of("instance zero", (UnaryOperator<String>) d -> d.replaceFirst(
                        "\"instance\": 1,", "\"instance\": 0,"), "components[0].instance: 0 is not a positive number"),
                Arguments.of("field missing", (UnaryOperator<String>) d -> d.replaceFirst("\"vendor\": [^\\n]*\\n", ""),
                        "components[0].vendor: missing"),
                Arguments.of("a French name", (UnaryOperator<String>) d -> d.replaceFirst("\"language\": \"en\"",
                        "\"language\": \"fr\""), "\"fr\" cannot be recorded"),
                Arguments.of("a link to nowhere", (UnaryOperator<String>) d -> d.replaceFirst(
                        "\"requires\": \\[\\n(\\s*)\\{\\n(\\s*)\"id\": \"[^\"]*\"",
                        "\"requires\": [\n$1{\n$2\"id\": \"nowhere\""), "nowhere#"),
                Arguments.of("format version a string", (UnaryOperator<String>) d -> d.replaceFirst(
                        "\"formatVersion\": 1,", "\"formatVersion\": \"1\","),
                        "\"formatVersion\": expected a whole number"),
                Arguments.of("format version missing", (UnaryOperator<String>) d -> d.replaceFirst(
                        "\"formatVersion\": 1,\\n", ""), "it lacks \"formatVersion\""),
                Arguments.of("components twice", (UnaryOperator<String>) d -> d.replaceFirst("\\n}\\n$",
                        ",\n  \"components\": []\n}\n"), "\"components\" appears twice"),
                Arguments.of("format twice", (UnaryOperator<String>) d -> d.replaceFirst("\\{",
                        "{\"format\": \"ledra-registry\","), "\"format\" appears twice"),
                Arguments.of("a member twice in a component", (UnaryOperator<String>) d -> d.replaceFirst(
                        "\"vendor\": ", "\"vendor\": \"elsewhere\",\n      \"vendor\": "),
                        "\"vendor\" appears twice at line "),
                Arguments.of("a member twice in a data pair", (UnaryOperator<String>) d -> d.replaceFirst(
                        "\"key\": ", "\"key\": \"other\", \"key\": "), "\"key\" appears twice at line "),
                Arguments.of("an unknown member twice", (UnaryOperator<String>) d -> d.replaceFirst("\\{",
                        "{\"note\": 1, \"note\": 2,"), "\"note\" appears twice at line 1 "),
                Arguments.of("a twin", (UnaryOperator<String>) d -> d.replaceFirst(
                        "\"id\": \"pkg.1\",\\n(\\s*)\"instance\": 1,\\n(\\s*)\"type\"",
                        "\"id\": \"pkg.0\",\n$1\"instance\": 1,\n$2\"type\""), "appears twice"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("faultyDocuments")
    void aFaultyDocumentIsRefusedWithItsPlaceAndNothingIsWritten(String name, UnaryOperator<String> damage,
            String says) throws Exception {
        assertImportRefused("faulty-" + name.replace(' ', '-'), damage.apply(document), says);
    }

    /** A fault of a component names it and the place where it ends, not the reader's path past it. */
    @Test
    void aFaultyComponentIsNamedWithThePlaceItEnds() throws Exception {
        String text = document.replaceFirst("\"vendor\": [^\\n]*\\n", "");
        Harness.Result r = assertImportRefused("component-place", text, "components[0].vendor: missing");
        // The line of the brace that closes the first component, and the column just past it.
        int line = text.substring(0, text.indexOf("\n    },") + 1).split("\n", -1).length;
        assertTrue(r.err().endsWith(": components[0].vendor: missing (the component ends at line " + line
                + " column 6)\n"), r.toString());
    }

    /** Importing text into a fresh root fails, naming the file and saying says, and writes nothing. */
    private static Harness.Result assertImportRefused(String name, String text, String says) throws Exception {
        Path file = work.resolve(name + ".json");
        Files.writeString(file, text, StandardCharsets.UTF_8);
        Path root = Files.createDirectory(work.resolve(name + "-root"));
        Harness.Result r = browser(root, "import", file.toString());
        assertEquals(1, r.exit(), r.toString());
        assertTrue(r.err().startsWith("ledra-browser: " + file + ": "), r.toString());
        assertTrue(r.err().contains(says), says + "\n" + r);
        assertEquals(List.of(""), Harness.files(root), "nothing may be written");
        return r;
    }

    /**
     * A small registry, as a document: a is b's parent, b requires c; c has
     * a compatible version and a data pair.
     */
    private static JsonObject smallDocument() throws Exception {
        Path root = Files.createTempDirectory(work, "small-");
        LedraAPI api = api(root);
        RegistryComponent a = register(api, component(RegistryComponent.PRODUCT, "a", "1", "A"));
        RegistryComponent b = register(api, component(RegistryComponent.FEATURE, "b", "1", "B"));
        RegistryComponent c = component(RegistryComponent.COMPONENT, "c", "1", "C");
        c.addBackwardCompatableVersion(Harness.versions("0.9"));
        c.setAppData(Harness.data("k", "v"));
        register(api, c);
        assertEquals(0, api.n_addChildComponent(a, b));
        assertEquals(0, api.n_addRequiredComponent(b, c));
        Harness.Result r = browser(root, "export");
        assertEquals(0, r.exit(), r.toString());
        return parse(r.out());
    }

    interface Edit {
        void apply(JsonArray components);
    }

    private static JsonObject ref(String id) {
        JsonObject o = new JsonObject();
        o.addProperty("id", id);
        o.addProperty("instance", 1);
        o.addProperty("version", "1");
        return o;
    }

    private static JsonObject pair(String key, String value) {
        JsonObject o = new JsonObject();
        o.add("key", key == null ? JsonNull.INSTANCE : new JsonPrimitive(key));
        o.add("value", value == null ? JsonNull.INSTANCE : new JsonPrimitive(value));
        return o;
    }

    private static JsonArray list(JsonArray components, int index, String field) {
        return components.get(index).getAsJsonObject().getAsJsonArray(field);
    }

    static Stream<Arguments> documentsTheRegistryWouldRefuse() {
        return Stream.<Arguments>of(
                // what is done to the small document (a: 0, b: 1, c: 2), what the refusal says
                Arguments.of("a child listed twice", (Edit) d -> list(d, 0, "children").add(ref("b")),
                        "components[0].children[1]: b#1 is listed twice"),
                Arguments.of("a requirement listed twice", (Edit) d -> list(d, 1, "requires").add(ref("c")),
                        "components[1].requires[1]: c#1 is listed twice"),
                Arguments.of("a dependent listed twice", (Edit) d -> list(d, 2, "dependents").add(ref("b")),
                        "components[2].dependents[1]: b#1 is listed twice"),
                Arguments.of("requiring itself", (Edit) d -> {
                    list(d, 2, "requires").add(ref("c"));
                    list(d, 2, "dependents").add(ref("c"));
                }, "components[2].requires[0]: c#1 is the component itself"),
                Arguments.of("its own child and parent", (Edit) d -> {
                    list(d, 2, "children").add(ref("c"));
                    d.get(2).getAsJsonObject().add("parent", ref("c"));
                }, "components[2].children[0]: c#1 is the component itself"),
                Arguments.of("the parent of itself", (Edit) d -> d.get(2).getAsJsonObject().add("parent", ref("c")),
                        "components[2].parent: c#1 is the component itself"),
                Arguments.of("a parent loop", (Edit) d -> {
                    list(d, 1, "children").add(ref("a"));
                    d.get(0).getAsJsonObject().add("parent", ref("b"));
                }, ".parent: a parent loop: "),
                Arguments.of("a requirement giving another version", (Edit) d -> list(d, 1, "requires").get(0)
                        .getAsJsonObject().addProperty("version", "2"),
                        "components[1].requires[0]: c#1 gives version \"2\", but c#1 has version \"1\""),
                Arguments.of("a parent giving no version", (Edit) d -> d.get(1).getAsJsonObject()
                        .getAsJsonObject("parent").add("version", JsonNull.INSTANCE),
                        "components[1].parent: a#1 gives version null, but a#1 has version \"1\""),
                Arguments.of("a dependent giving another version", (Edit) d -> list(d, 2, "dependents").get(0)
                        .getAsJsonObject().addProperty("version", "0"),
                        "components[2].dependents[0]: b#1 gives version \"0\", but b#1 has version \"1\""),
                Arguments.of("a null compatible version", (Edit) d -> list(d, 2, "compatibleVersions").add(JsonNull.INSTANCE),
                        "components[2].compatibleVersions[1]: must not be null"),
                Arguments.of("a compatible version listed twice", (Edit) d -> list(d, 2, "compatibleVersions").add("0.9"),
                        "components[2].compatibleVersions[1]: \"0.9\" is listed twice"),
                Arguments.of("a data pair without a key", (Edit) d -> list(d, 2, "data").add(pair(null, "v")),
                        "components[2].data[1].key: must not be null"),
                Arguments.of("a data key listed twice", (Edit) d -> list(d, 2, "data").add(pair("k", "w")),
                        "components[2].data[1]: key \"k\" is listed twice"));
    }

    /**
     * Faults that the registry itself would refuse part way through (or store
     * otherwise than written) are found first, so a refused document leaves
     * the root as it was: no database, no instance numbers handed out.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("documentsTheRegistryWouldRefuse")
    void aDocumentTheRegistryWouldRefuseIsRefusedBeforeAnythingIsWritten(String name, Edit edit, String says)
            throws Exception {
        JsonObject d = smallDocument();
        edit.apply(d.getAsJsonArray("components"));
        assertImportRefused("refused-" + name.replace(' ', '-'), d.toString(), says);
    }

    /** What the registry stores as it is comes back as it is: a data pair whose value is null. */
    @Test
    void aNullDataValueImportsAsItIs() throws Exception {
        JsonObject d = smallDocument();
        list(d.getAsJsonArray("components"), 2, "data").add(pair("unset", null));
        Path file = work.resolve("null-value.json");
        Files.writeString(file, d.toString(), StandardCharsets.UTF_8);
        Path root = Files.createDirectory(work.resolve("null-value"));
        Harness.Result r = browser(root, "import", file.toString());
        assertEquals(0, r.exit(), r.toString());
        assertEquals(d, parse(browser(root, "export").out()));
    }

    interface Nameless {
        /** Makes, under root, a registry whose component "n" has no display name. */
        void make(Path root) throws Exception;
    }

    static Stream<Arguments> namelessComponents() {
        return Stream.of(
                Arguments.of("registered without one", (Nameless) root ->
                        register(api(root), component(RegistryComponent.COMPONENT, "n", "1", null))),
                Arguments.of("no name stored at all, as a C program registers it", (Nameless) root -> {
                    register(api(root), component(RegistryComponent.COMPONENT, "n", "1", "gone"));
                    Harness.sqlite(root, "DELETE FROM display_name;");
                }),
                Arguments.of("imported from an earlier version's null name", (Nameless) root -> {
                    Path file = work.resolve(root.getFileName() + ".json");
                    Files.writeString(file, "{\"format\": \"ledra-registry\", \"formatVersion\": 1, \"components\": [{"
                            + "\"id\": \"n\", \"instance\": 1, \"type\": \"component\", \"typeCode\": 3,"
                            + " \"version\": \"1\", \"vendor\": null, \"uniqueName\": null,"
                            + " \"displayNames\": [{\"language\": \"en\", \"name\": null}],"
                            + " \"location\": null, \"uninstaller\": null, \"parent\": null, \"children\": [],"
                            + " \"requires\": [], \"dependents\": [], \"compatibleVersions\": [], \"data\": []}]}",
                            StandardCharsets.UTF_8);
                    Harness.Result r = browser(root, "import", file.toString());
                    assertEquals(0, r.exit(), r.toString());
                }));
    }

    /** A component without a display name exports none, and the document then reads back as itself. */
    @ParameterizedTest(name = "{0}")
    @MethodSource("namelessComponents")
    void noDisplayNameExportsAsNoneAndRoundTrips(String how, Nameless setup) throws Exception {
        Path root = Files.createTempDirectory(work, "nameless-");
        setup.make(root);
        Harness.Result exported = browser(root, "export");
        assertEquals(0, exported.exit(), exported.toString());
        JsonObject d = parse(exported.out());
        assertEquals(new JsonArray(), d.getAsJsonArray("components").get(0).getAsJsonObject().get("displayNames"),
                exported.out());
        Harness.Result shown = browser(root, "show", "n", "--format", "%{displayName}");
        assertEquals("(none)", shown.out(), shown.toString());

        Path file = work.resolve(root.getFileName() + "-exported.json");
        Files.writeString(file, exported.out(), StandardCharsets.UTF_8);
        Path copy = Files.createTempDirectory(work, "nameless-copy-");
        Harness.Result imported = browser(copy, "import", file.toString());
        assertEquals(0, imported.exit(), imported.toString());
        assertEquals(d, parse(browser(copy, "export").out()));
    }

    /** Ids may hold spaces and '#': links are told apart by both their ends, not by a joined string. */
    @Test
    void idsWithSpacesAndHashesRoundTrip() throws Exception {
        Path source = Files.createDirectory(work.resolve("odd-ids"));
        LedraAPI api = api(source);
        RegistryComponent ab = register(api, component(RegistryComponent.COMPONENT, "a#1 b", "1", "AB"));
        RegistryComponent c = register(api, component(RegistryComponent.COMPONENT, "c", "1", "C"));
        RegistryComponent a = register(api, component(RegistryComponent.COMPONENT, "a", "1", "A"));
        RegistryComponent bc = register(api, component(RegistryComponent.COMPONENT, "b#1 c", "1", "BC"));
        // "a#1 b#1" + " " + "c#1" and "a#1" + " " + "b#1 c#1" are the same string.
        assertEquals(0, api.n_addRequiredComponent(ab, c));
        assertEquals(0, api.n_addRequiredComponent(a, bc));
        Harness.Result exported = browser(source, "export");
        assertEquals(0, exported.exit(), exported.toString());
        Path file = Files.writeString(work.resolve("odd-ids.json"), exported.out(), StandardCharsets.UTF_8);
        Path copy = Files.createDirectory(work.resolve("odd-ids-copy"));
        Harness.Result imported = browser(copy, "import", file.toString());
        assertEquals(0, imported.exit(), imported.toString());
        assertEquals(parse(exported.out()), parse(browser(copy, "export").out()));
    }

    @Test
    void badBytesAndMissingFilesAreRefused() throws Exception {
        Path root = Files.createDirectory(work.resolve("bytes"));
        Path file = work.resolve("latin1.json");
        Files.write(file, new byte[] {'{', '"', (byte) 0xE9, '"', ':', '1', '}'});
        Harness.Result r = browser(root, "import", file.toString());
        assertEquals(1, r.exit(), r.toString());
        assertEquals("ledra-browser: " + file + ": not UTF-8 text (invalid byte sequence)\n", r.err(), r.toString());
        Harness.Result missing = browser(root, "import", work.resolve("none.json").toString());
        assertEquals(1, missing.exit(), missing.toString());
        assertTrue(missing.err().contains("cannot read " + work.resolve("none.json") + ": no such file"), missing.toString());
        // A name no file can have, as export's -o refuses it.
        Harness.Result unnamable = browser(root, "import", "doc\u0000.json");
        assertEquals(2, unnamable.exit(), unnamable.toString());
        assertEquals("ledra-browser: FILE is not a path: doc\\x00.json\nTry 'ledra-browser import --help'.\n",
                unnamable.err(), unnamable.toString());
        assertEquals(List.of(""), Harness.files(root));
    }

    @Test
    void aRootThatHoldsComponentsIsRefusedUnlessMerging() throws Exception {
        Path root = Files.createDirectory(work.resolve("merge"));
        LedraAPI api = api(root);
        register(api, component(RegistryComponent.COMPONENT, "already.here", "1", "Here"));
        Harness.Result refused = browser(root, "import", exported.toString());
        assertEquals(1, refused.exit(), refused.toString());
        assertTrue(refused.err().contains("already holds 1 components"), refused.toString());
        assertEquals(List.of("already.here#1"), browser(root, "list", "--format", "%{ref}\\n").lines());

        Harness.Result merged = browser(root, "import", "--merge", exported.toString());
        assertEquals(0, merged.exit(), merged.toString());
        Harness.Result list = browser(root, "list", "--format", "%{ref}\\n");
        assertEquals(1 + 992, list.lines().size(), list.toString());

        // Importing the same identities again clashes, and changes nothing.
        Harness.Result clash = browser(root, "import", "--merge", exported.toString());
        assertEquals(1, clash.exit(), clash.toString());
        assertTrue(clash.err().contains("is already registered"), clash.toString());
        assertEquals(list.out(), browser(root, "list", "--format", "%{ref}\\n").out());
    }

    /** A link to a component already registered gives that component's version, as an export would. */
    @Test
    void aLinkToARegisteredComponentGivesItsVersion() throws Exception {
        Path root = Files.createDirectory(work.resolve("merge-version"));
        register(api(root), component(RegistryComponent.COMPONENT, "here", "1", "Here"));
        JsonObject d = smallDocument();
        JsonObject here = ref("here");
        here.addProperty("version", "2");
        list(d.getAsJsonArray("components"), 1, "requires").add(here);
        Path file = work.resolve("merge-version.json");
        Files.writeString(file, d.toString(), StandardCharsets.UTF_8);

        Harness.Result refused = browser(root, "import", "--merge", file.toString());
        assertEquals(1, refused.exit(), refused.toString());
        assertTrue(refused.err().contains(
                "components[1].requires[1]: here#1 gives version \"2\", but here#1 has version \"1\""),
                refused.toString());
        assertEquals(List.of("here#1"), browser(root, "list", "--format", "%{ref}\\n").lines());

        here.addProperty("version", "1");
        Files.writeString(file, d.toString(), StandardCharsets.UTF_8);
        Harness.Result merged = browser(root, "import", "--merge", file.toString());
        assertEquals(0, merged.exit(), merged.toString());
        assertEquals(List.of("c#1", "here#1"), browser(root, "requires", "b", "1", "--format", "%{ref}\\n").lines());
    }

    /**
     * Progress shows when the launcher says standard error is a terminal
     * (-Dledra.progress=true; the launchers' part is tested in BrowserTest),
     * and only then: Java's own view of the terminal does not count.
     */
    @Test
    void progressShowsWhenTheLauncherAsksForIt() throws Exception {
        org.junit.jupiter.api.Assumptions.assumeTrue(Files.isExecutable(Path.of("/usr/bin/script")),
                "needs script(1) for a terminal");
        Path out = work.resolve("progress.json");
        // A preloaded sanitizer runtime (the sanitizer build) is for the JVM only, not for script or sh.
        String preload = System.getenv("LD_PRELOAD");
        String java = String.join(" ", List.of(preload == null ? "" : "env LD_PRELOAD=" + preload,
                System.getProperty("ledra.test.java")));
        String browser = String.join(" ", List.of(
                "-Djava.library.path=" + System.getProperty("ledra.test.libraryPath"),
                "-cp", System.getProperty("ledra.test.classpath.browser"),
                "com.tarsk.mirel.ledra.browser.LedraBrowser", "--root", source.toString()));
        for (String property : List.of("-Dledra.progress=true", "")) {
            ProcessBuilder ttyBuilder = new ProcessBuilder("script", "-qec",
                    java + " " + property + " " + browser + " export -o " + out, "/dev/null")
                    .redirectErrorStream(true);
            ttyBuilder.environment().remove("LD_PRELOAD");
            Process tty = ttyBuilder.start();
            tty.getOutputStream().close();
            String seen = new String(tty.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
            assertEquals(0, tty.waitFor(), seen);
            if (property.isEmpty()) {
                assertEquals("", seen, "no progress unless asked for, even on a terminal");
            } else {
                assertTrue(seen.contains("\rexported 992/992\r\n"), seen);
            }
            assertEquals(parse(document), parse(Files.readString(out, StandardCharsets.UTF_8)));
        }
    }

    @Test
    void exportToAnUnwritablePlaceNamesIt() {
        Path file = work.resolve("no-such-dir/out.json");
        Harness.Result r = browser(source, "export", "-o", file.toString());
        assertEquals(1, r.exit(), r.toString());
        assertEquals("ledra-browser: cannot write " + file + ": no such directory\n", r.err());
    }

    private static String mode(Path p) throws Exception {
        return PosixFilePermissions.toString(Files.getPosixFilePermissions(p, LinkOption.NOFOLLOW_LINKS));
    }

    /** What a plain create gives under this process's umask, as the shell reports the umask. */
    private static String createdMode() throws Exception {
        Process p = new ProcessBuilder("sh", "-c", "umask").start();
        String umask = new String(p.getInputStream().readAllBytes(), StandardCharsets.US_ASCII).trim();
        assertEquals(0, p.waitFor());
        int mode = 0666 & ~Integer.parseInt(umask, 8);
        StringBuilder rwx = new StringBuilder();
        for (int bit = 8; bit >= 0; bit--) {
            rwx.append((mode & (1 << bit)) == 0 ? '-' : "rwx".charAt((8 - bit) % 3));
        }
        return rwx.toString();
    }

    /**
     * -o replaces a regular file whole, and as it was: a new file gets the
     * mode a plain create gives, an existing one keeps its mode, a symbolic
     * link keeps pointing at the file it names, which is the one replaced.
     */
    @Test
    void exportReplacesAFileKeepingWhatItWas() throws Exception {
        Path dir = Files.createDirectory(work.resolve("targets"));
        Path fresh = dir.resolve("new.json");
        Harness.Result r = browser(source, "export", "-o", fresh.toString());
        assertEquals(0, r.exit(), r.toString());
        assertEquals(document, Files.readString(fresh, StandardCharsets.UTF_8));
        assertEquals(createdMode(), mode(fresh));

        Path existing = Files.writeString(dir.resolve("existing.json"), "old");
        Files.setPosixFilePermissions(existing, PosixFilePermissions.fromString("rw-r-----"));
        r = browser(source, "export", "-o", existing.toString());
        assertEquals(0, r.exit(), r.toString());
        assertEquals(document, Files.readString(existing, StandardCharsets.UTF_8));
        assertEquals("rw-r-----", mode(existing));

        // A link from another directory: the file is replaced in its own directory.
        Path elsewhere = Files.createDirectory(work.resolve("links"));
        Path link = Files.createSymbolicLink(elsewhere.resolve("link.json"), Path.of("../targets/existing.json"));
        Files.writeString(existing, "old");
        r = browser(source, "export", "-o", link.toString());
        assertEquals(0, r.exit(), r.toString());
        assertTrue(Files.isSymbolicLink(link), "the link was replaced");
        assertEquals(document, Files.readString(existing, StandardCharsets.UTF_8));
        assertEquals("rw-r-----", mode(existing));
        assertEquals(List.of("", "link.json"), Harness.files(elsewhere), "nothing is left beside the link");
        assertEquals(List.of("", "existing.json", "new.json"), Harness.files(dir), "no temporary file is left");
    }

    /** -o - is standard output, as import's - is standard input. */
    @Test
    void exportToADashWritesStandardOutput() {
        Harness.Result r = browser(source, "export", "-o", "-");
        assertEquals(0, r.exit(), r.toString());
        assertEquals(document, r.out());
        assertFalse(Files.exists(Path.of("-")), "a file named - was written in " + Path.of("").toAbsolutePath());
    }

    /** As root, the replacement also keeps the file's owner and group. */
    @Test
    void exportAsRootKeepsTheOwnerOfTheFileItReplaces() throws Exception {
        Assumptions.assumeTrue(Harness.runsAsRoot(), "needs root to give a file to another user");
        Path file = Files.writeString(work.resolve("owned.json"), "old");
        var users = work.getFileSystem().getUserPrincipalLookupService();
        Files.setOwner(file, users.lookupPrincipalByName("nobody"));
        Files.getFileAttributeView(file, PosixFileAttributeView.class)
                .setGroup(users.lookupPrincipalByGroupName("nogroup"));
        Harness.Result r = browser(source, "export", "-o", file.toString());
        assertEquals(0, r.exit(), r.toString());
        assertEquals(document, Files.readString(file, StandardCharsets.UTF_8));
        PosixFileAttributes after = Files.readAttributes(file, PosixFileAttributes.class);
        assertEquals("nobody", after.owner().getName());
        assertEquals("nogroup", after.group().getName());
    }

    /** A FIFO is written to, not replaced; a directory or a path naming no file is refused. */
    @Test
    void exportWritesIntoAFifoAndRefusesADirectory() throws Exception {
        Path fifo = work.resolve("export.fifo");
        Process mkfifo = new ProcessBuilder("mkfifo", fifo.toString()).inheritIO().start();
        assertEquals(0, mkfifo.waitFor());
        CompletableFuture<String> read = CompletableFuture.supplyAsync(() -> {
            try {
                return Files.readString(fifo, StandardCharsets.UTF_8);
            } catch (java.io.IOException e) {
                throw new java.io.UncheckedIOException(e);
            }
        });
        Harness.Result r = browser(source, "export", "-o", fifo.toString());
        assertEquals(0, r.exit(), r.toString());
        assertEquals(document, read.get(60, TimeUnit.SECONDS));
        assertTrue(Files.readAttributes(fifo, PosixFileAttributes.class, LinkOption.NOFOLLOW_LINKS).isOther(),
                "the FIFO was replaced");

        for (String target : List.of(work.toString(), "/")) {
            Harness.Result refused = browser(source, "export", "-o", target);
            assertEquals(1, refused.exit(), refused.toString());
            assertEquals("ledra-browser: cannot write " + target + ": is a directory\n", refused.err());
        }
        // A name ending in a slash names a directory, as it does for the shell.
        Path file = Files.writeString(work.resolve("plain.json"), "old");
        String[][] slashed = {{work + "/", "is a directory"}, {file + "/", "not a directory"},
                              {work.resolve("new-name") + "/", "not a directory"}};
        for (String[] target : slashed) {
            Harness.Result refused = browser(source, "export", "-o", target[0]);
            assertEquals(1, refused.exit(), refused.toString());
            assertEquals("ledra-browser: cannot write " + Path.of(target[0]) + ": " + target[1] + "\n",
                    refused.err());
        }
        assertEquals("old", Files.readString(file));
        assertFalse(Files.exists(work.resolve("new-name")));
        Harness.Result empty = browser(source, "export", "-o", "");
        assertEquals(2, empty.exit(), empty.toString());
    }

    /** Replacing a file needs the right to write it, not only its directory's. */
    @Test
    void exportDoesNotReplaceAFileTheUserMayNotWrite() throws Exception {
        Harness.onFolderForNobody("export", dir -> {
            Files.setPosixFilePermissions(dir, PosixFilePermissions.fromString("rwxrwxrwx"));
            Path file = Files.writeString(dir.resolve("roots.json"), "old");
            Files.setPosixFilePermissions(file, PosixFilePermissions.fromString("rw-r--r--"));
            Path root = Files.createDirectory(dir.resolve("empty-root"));
            Harness.Result r = Harness.child(Harness.AS_NOBODY, root, "export", "-o", file.toString());
            assertEquals(1, r.exit(), r.toString());
            assertEquals("ledra-browser: cannot write " + file + ": permission denied\n", r.err());
            assertEquals("old", Files.readString(file));
            assertEquals("root", Files.getOwner(file).getName());
            assertEquals(List.of("", "empty-root", "roots.json"), Harness.files(dir), "a temporary file was left");
        });
    }

    /**
     * A write error on the file -o names (here the limit on file size, which
     * the JVM meets as "File too large"): a failure naming the file, which
     * stays as it was, in either format.
     */
    @Test
    void aWriteErrorOnTheOutputFileFailsNamingIt() throws Exception {
        Path dir = Files.createDirectory(work.resolve("limited"));
        Path file = Files.writeString(dir.resolve("out.json"), "old");
        // Below the document's size, above that of the WAL index, the one
        // registry file that a reader may write (when it rebuilds it).
        long limit = document.length() / 2;
        Path index = Path.of(Harness.database(source) + "-shm");
        Assumptions.assumeTrue(Files.size(index) < limit, "the WAL index is larger than " + limit);
        List<String> limited = List.of("sh", "-c", "trap '' XFSZ; ulimit -f " + limit / 512 + "; exec \"$0\" \"$@\"");
        for (String format : List.of("json", "cyclonedx")) {
            Harness.Result r = Harness.child(limited, source, "export", "--format", format, "-o", file.toString());
            assertEquals(1, r.exit(), r.toString());
            assertEquals("ledra-browser: cannot write " + file + ": File too large\n", r.err(), r.toString());
            assertEquals("old", Files.readString(file));
            assertEquals(List.of("", "out.json"), Harness.files(dir), "a temporary file was left");
        }
    }

    /** The browser in a child JVM under ulimit -n limit. */
    private static Harness.Result withOpenFiles(int limit, Path root, String... args) throws Exception {
        // The sanitizer build's preloaded runtime needs descriptors of its own for its
        // checks (a pipe to tell whether memory can be read), and reports faults it
        // cannot check once none is left.
        Assumptions.assumeTrue(System.getenv("LD_PRELOAD") == null,
                "the preloaded sanitizer runtime cannot run short of open files");
        return Harness.child(List.of("sh", "-c", "ulimit -n " + limit + "; exec \"$0\" \"$@\""), root, args);
    }

    /** The lowest limit on open files the browser starts under (its --version runs). */
    private static int lowestOpenFilesTheBrowserStartsUnder() throws Exception {
        for (int limit = 8; limit <= 64; limit++) {
            if (withOpenFiles(limit, source, "--version").exit() == 0) {
                return limit;
            }
        }
        throw new AssertionError("the browser does not start under any limit up to 64");
    }

    /**
     * Each limit on open files from the lowest the browser starts under
     * (its --version runs) up to the first the command succeeds under: the
     * command fails in one line of its own, never with the runtime's stack
     * trace. The limit where a command first needs one more file differs
     * between runtimes, which is why every limit is tried.
     */
    @Test
    void shortOfOpenFilesEachCommandFailsInOneLine() throws Exception {
        Path file = work.resolve("open-files.json");
        int lowest = lowestOpenFilesTheBrowserStartsUnder();
        int failures = 0;
        for (List<String> command : List.of(List.of("verify"), List.of("list"), List.of("export"),
                List.of("export", "-o", file.toString()))) {
            boolean succeeded = false;
            for (int limit = lowest; limit <= 64 && !succeeded; limit++) {
                Harness.Result r = withOpenFiles(limit, source, command.toArray(new String[0]));
                succeeded = r.exit() == 0;
                if (!succeeded) {
                    failures++;
                    String where = command + " under ulimit -n " + limit + ": " + r;
                    assertEquals(1, r.exit(), where);
                    // One line, the browser's own: the SQLite driver's reports are kept off it.
                    assertEquals(1, r.err().lines().count(), where);
                    assertTrue(r.err().startsWith("ledra-browser: "), where);
                    assertFalse(r.err().matches("(?s).*(Exception|Error\\b|\\bat java\\.).*"), where);
                }
            }
            assertTrue(succeeded, command + " failed under every limit up to 64");
        }
        assertTrue(failures > 0, "no command failed under a limit the runtime starts under");
    }

    /**
     * Export -o under each limit on open files up to the first it succeeds
     * under: a failure leaves the file it was to replace as it was and no
     * temporary file beside it, however far the temporary file's creation
     * got (the runtime may have created it and then failed to set up its
     * channel).
     */
    @Test
    void exportShortOfOpenFilesLeavesNoTemporaryFile() throws Exception {
        Path dir = Files.createDirectory(work.resolve("open-files"));
        Path file = Files.writeString(dir.resolve("out.json"), "old");
        boolean succeeded = false;
        for (int limit = lowestOpenFilesTheBrowserStartsUnder(); limit <= 64 && !succeeded; limit++) {
            Harness.Result r = withOpenFiles(limit, source, "export", "-o", file.toString());
            succeeded = r.exit() == 0;
            String where = "under ulimit -n " + limit + ": " + r;
            assertEquals(List.of("", "out.json"), Harness.files(dir), "a temporary file was left " + where);
            if (!succeeded) {
                assertEquals(1, r.exit(), where);
                assertEquals("old", Files.readString(file), where);
            }
        }
        assertTrue(succeeded, "export -o failed under every limit up to 64");
        assertEquals(parse(document), parse(Files.readString(file, StandardCharsets.UTF_8)));
    }

    /**
     * A registry that fails part way through an import (at the first link,
     * or where the registry interface throws on the second component):
     * what was registered is unregistered again, and the failure says so,
     * or names what stays registered when that failed too. One that another
     * program has unregistered already is gone as well.
     */
    @Test
    void anImportTheRegistryFailsPartWayIsTakenBack() throws Exception {
        Path small = Files.createDirectory(work.resolve("undo-source"));
        LedraAPI api = api(small);
        RegistryComponent p = register(api, component(RegistryComponent.PRODUCT, "undo.p", "1", "P"));
        RegistryComponent f = register(api, component(RegistryComponent.FEATURE, "undo.f", "1", "F"));
        assertEquals(0, api.n_addChildComponent(p, f));
        Path doc = work.resolve("undo.json");
        assertEquals(0, browser(small, "export", "-o", doc.toString()).exit());
        record Case(String name, String preload, String env, String starts, String says, List<String> left) {
        }
        String failing = "ledra.test.failingLinks";
        String link = "ledra-browser: cannot link undo.f#1 under undo.p#1 in ";
        for (Case k : List.of(
                new Case("taken back", failing, "LEDRA_TEST_UNUSED=1", link, "; nothing was imported\n", List.of()),
                // A lookup that fails is no proof that the component is gone.
                new Case("taken back unseen", failing, "LEDRA_TEST_FAIL_LOOKUP=1", link,
                        "; nothing was imported\n", List.of()),
                new Case("not taken back", failing, "LEDRA_TEST_FAIL_UNREGISTER=1", link,
                        "; these stay registered: undo.f#1, undo.p#1\n", List.of("undo.p#1", "undo.f#1")),
                // Its unregistration answers "not found".
                new Case("unregistered since", "ledra.test.meanwhile", "LEDRA_TEST_MEANWHILE=gone undo.f 1", link,
                        "; nothing was imported\n", List.of()),
                // The bridge throws rather than return a status.
                new Case("thrown", failing, "LEDRA_TEST_FAIL_NAME=F", "ledra-browser: failed: "
                        + "java.lang.IllegalStateException: the registry refused displayName (status -5)",
                        "; nothing was imported\n", List.of()))) {
            Path root = Files.createDirectory(work.resolve("undo-" + k.name.replace(' ', '-')));
            Harness.Result r = Harness.child(Harness.preloading(k.preload, k.env), root,
                    "import", doc.toString());
            assertEquals(1, r.exit(), k.name + ": " + r);
            assertTrue(r.err().startsWith(k.starts), k.name + ": " + r);
            assertTrue(r.err().endsWith(k.says), k.name + ": " + r);
            assertEquals("", r.out(), k.name + ": " + r);
            assertEquals(k.left, registeredIn(root, ExportImportTest::identity), k.name);
        }
    }

    /**
     * Another program registers a component the document holds after the
     * import has read the registry, or just before the import registers it
     * (asking for the registry's next number, which is the document's; for
     * a later instance of one id too): the import stops there and takes back
     * what it registered, rather than replace that component. Only a number
     * the registry handed out to the import is used up: next is the number
     * that id's next registration is given.
     */
    @ParameterizedTest
    @CsvSource({
        // Found before the import asks for a number: none of meanwhile.f's is used.
        "register meanwhile.f 1, 1, meanwhile.f#1, 2",
        // The import is handed #2, and gives it back.
        "next meanwhile.f 0, 1, meanwhile.f#1, 3",
        // The import's #1 is taken back, and the #3 it is handed given back.
        "second meanwhile.f 2, 2, meanwhile.f#2, 4"})
    void anImportDoesNotReplaceAComponentRegisteredSinceItBegan(String meanwhile, int entry, String ref, int next)
            throws Exception {
        String how = meanwhile.substring(0, meanwhile.indexOf(' '));
        Path small = Files.createDirectory(work.resolve("meanwhile-source-" + how));
        LedraAPI api = api(small);
        register(api, component(RegistryComponent.PRODUCT, "meanwhile.p", "1", "P"));
        register(api, component(RegistryComponent.FEATURE, "meanwhile.f", "1", "F"));
        register(api, component(RegistryComponent.FEATURE, "meanwhile.f", "1", "F"));
        Path doc = work.resolve("meanwhile-" + how + ".json");
        assertEquals(0, browser(small, "export", "-o", doc.toString()).exit());
        Path root = Files.createDirectory(work.resolve("meanwhile-" + how));
        register(api(root), component(RegistryComponent.COMPONENT, "meanwhile.there", "1", "There"));

        Harness.Result r = Harness.child(Harness.preloading("ledra.test.meanwhile",
                "LEDRA_TEST_MEANWHILE=" + meanwhile), root, "import", "--merge", doc.toString());

        assertEquals(1, r.exit(), r.toString());
        assertEquals("ledra-browser: " + doc + ": components[" + entry + "]: " + ref + " was registered in "
                + Harness.database(root).toAbsolutePath() + " since the import began; nothing was imported\n",
                r.err(), r.toString());
        assertEquals(List.of("meanwhile.there#1 1", ref + " meanwhile"),
                registeredIn(root, ExportImportTest::identityAndVersion),
                "the other program's component was replaced, or the import was not taken back");
        RegistryComponent after = register(api(root), component(RegistryComponent.FEATURE, "meanwhile.f", "1", "F"));
        assertEquals(next, after.getInstanceNumber(), "the numbers of meanwhile.f the import used up");
    }

    /**
     * Another program registers again a component the import registered,
     * and the import then fails: taking back what it registered leaves that
     * program's component, and says so.
     */
    @Test
    void anImportTakenBackLeavesAComponentRegisteredAgainSince() throws Exception {
        Path source = Files.createDirectory(work.resolve("again-source"));
        LedraAPI api = api(source);
        RegistryComponent p = register(api, component(RegistryComponent.PRODUCT, "again.p", "1", "P"));
        // All the feature holds comes back from the registry as it was registered: the import's own.
        RegistryComponent rich = component(RegistryComponent.FEATURE, "again.f", "1", ODD);
        rich.setVendor(ODD);
        rich.setLocation("/opt/" + ODD);
        rich.setUninstaller(ODD + "uninstall");
        rich.addBackwardCompatableVersion(Harness.versions("z", "a", ODD));
        Vector<KeyValuePair> data = Harness.data("zz", "last", "aa", ODD);
        data.add(new KeyValuePair("none", null));
        rich.setAppData(data);
        RegistryComponent f = register(api, rich);
        assertEquals(0, api.n_addChildComponent(p, f));
        Path doc = work.resolve("again.json");
        assertEquals(0, browser(source, "export", "-o", doc.toString()).exit());
        Path root = Files.createDirectory(work.resolve("again"));
        register(api(root), component(RegistryComponent.COMPONENT, "again.there", "1", "There"));

        Harness.Result r = Harness.child(Harness.preloading("ledra.test.meanwhile",
                "LEDRA_TEST_MEANWHILE=again again.p 1"), root, "import", "--merge", doc.toString());

        assertEquals(1, r.exit(), r.toString());
        assertTrue(r.err().startsWith("ledra-browser: cannot link again.f#1 under again.p#1 in "), r.toString());
        assertTrue(r.err().endsWith("; nothing was imported; these stay as another program registered them since: "
                + "again.p#1\n"), r.toString());
        assertEquals(List.of("again.there#1 1", "again.p#1 meanwhile"),
                registeredIn(root, ExportImportTest::identityAndVersion),
                "the undo took the other program's component, or kept the import's own");
    }

    /**
     * Another program links its own component to one the import registered
     * (a child under it, or a requirement of it), and the import then
     * fails: unregistering that component would drop the other program's
     * link, so the undo leaves it, with the link, and says so. The rest is
     * taken back.
     */
    @ParameterizedTest
    @CsvSource({
        "linked, meanwhile.child#1, meanwhile.child#1 is a child of linked.p#1",
        "needed, meanwhile.dep#1, meanwhile.dep#1 requires linked.p#1"})
    void anImportTakenBackLeavesAComponentLinkedSince(String verb, String theirs, String says) throws Exception {
        Path source = Files.createDirectory(work.resolve("linked-source-" + verb));
        LedraAPI api = api(source);
        RegistryComponent p = register(api, component(RegistryComponent.PRODUCT, "linked.p", "1", "P"));
        RegistryComponent f = register(api, component(RegistryComponent.FEATURE, "linked.f", "1", "F"));
        assertEquals(0, api.n_addChildComponent(p, f));
        Path doc = work.resolve("linked-" + verb + ".json");
        assertEquals(0, browser(source, "export", "-o", doc.toString()).exit());
        Path root = Files.createDirectory(work.resolve("linked-" + verb));

        Harness.Result r = Harness.child(Harness.preloading("ledra.test.meanwhile",
                "LEDRA_TEST_MEANWHILE=" + verb + " linked.p 1"), root, "import", doc.toString());

        assertEquals(1, r.exit(), r.toString());
        assertTrue(r.err().startsWith("ledra-browser: cannot link linked.f#1 under linked.p#1 in "), r.toString());
        // The import's own component stays: the error must not say that nothing was imported.
        assertTrue(r.err().endsWith(" (status -5); these stay registered, since another program linked them since: "
                + "linked.p#1 (" + says + ")\n"), r.toString());
        assertFalse(r.err().contains("nothing was imported"), r.toString());
        assertEquals(List.of("linked.p#1", theirs), registeredIn(root, ExportImportTest::identity),
                "the undo dropped the other program's link, or kept the import's own");
        RegistryComponent kept = api(root).n_getAll()[0];
        List<String> links = new ArrayList<>();
        for (var l : List.of(kept.getChildren(), kept.getDependentComponents())) {
            l.forEach(i -> links.add(i.getID() + "#" + i.getInstance()));
        }
        assertEquals(List.of(theirs), links, "the links linked.p#1 holds");
    }

    /**
     * Only a document number that follows the highest its id holds is asked
     * of the registry as its next one. A number below it, or after the last
     * a registry can hand out, is registered as it is, and uses up no other
     * number of that id.
     */
    @Test
    void numbersBelowTheHighestOrAfterTheLastUseUpNoOther() throws Exception {
        Path source = Files.createDirectory(work.resolve("numbers-source"));
        for (Object[] n : new Object[][] {{"a", 2}, {"foo", Integer.MAX_VALUE}, {"foo", 5}}) {
            RegistryComponent c = component(RegistryComponent.COMPONENT, (String) n[0], "1", "N");
            c.setInstanceNumber((Integer) n[1]);
            register(api(source), c);
        }
        Path doc = work.resolve("numbers.json");
        assertEquals(0, browser(source, "export", "-o", doc.toString()).exit());
        // a#1 to a#5 registered, a#2 of them unregistered since.
        Path root = Files.createDirectory(work.resolve("numbers"));
        List<RegistryComponent> as = new ArrayList<>();
        for (int i = 0; i < 5; i++) {
            as.add(register(api(root), component(RegistryComponent.COMPONENT, "a", "1", "A")));
        }
        assertEquals(0, api(root).n_unregister(as.get(1)));

        Harness.Result r = browser(root, "import", "--merge", doc.toString());

        assertEquals(0, r.exit(), r.toString());
        assertEquals(List.of("a#1", "a#3", "a#4", "a#5", "a#2", "foo#2147483647", "foo#5"),
                registeredIn(root, ExportImportTest::identity));
        RegistryComponent next = register(api(root), component(RegistryComponent.COMPONENT, "a", "1", "A"));
        assertEquals(6, next.getInstanceNumber(), "the import used up a number of a");
    }

    /**
     * A signal that comes after the JVM has started but before the browser
     * is ready for it ends the process before the command begins: no Java
     * exception's text, and no import for the halting JVM to cut off part
     * way, whichever command it is.
     */
    @Test
    void aSignalBeforeTheCommandBeginsEndsItUnstarted() throws Exception {
        Path doc = work.resolve("ending.json");
        Path source = Files.createDirectory(work.resolve("ending-source"));
        register(api(source), component(RegistryComponent.ELEMENT, "ending.c", "1", "C"));
        assertEquals(0, browser(source, "export", "-o", doc.toString()).exit());
        Path root = Files.createDirectory(work.resolve("ending"));
        for (List<String> args : List.of(List.of("import", doc.toString()), List.of("list"),
                List.of("export"), List.of("verify"))) {
            Harness.Result r = Harness.inAnEndingJvm(root, args.toArray(new String[0]));
            assertEquals(143, r.exit(), args + ": " + r);
            assertEquals("", r.err(), args + ": " + r);
            assertEquals("", r.out(), args + ": " + r);
        }
        assertEquals(0, api(root).n_getAll().length, "the import ran in the ending JVM");
    }

    /** A registry of 10,000 elements, NAME.c0 and on, under work/NAME-source: long enough to stop part way. */
    private Path tenThousandElements(String name) throws Exception {
        Path source = Files.createDirectory(work.resolve(name + "-source"));
        LedraAPI api = api(source);
        for (int i = 0; i < 10000; i++) {
            register(api, component(RegistryComponent.ELEMENT, name + ".c" + i, "1", "C"));
        }
        return source;
    }

    /**
     * A signal part way through export -o ends it without the file, and
     * without the temporary file it was writing beside it.
     */
    @Test
    void anExportStoppedByASignalLeavesNoTemporaryFile() throws Exception {
        Path source = tenThousandElements("signalled");
        Path dir = Files.createDirectory(work.resolve("signalled"));
        Path out = dir.resolve("out.json");

        // Once the temporary file holds some of the document: between its
        // creation and its registration for removal at exit there is a
        // moment when a signal would leave it, which this is not about.
        Harness.Result r = Harness.terminatedOnce(() -> {
            try (Stream<Path> in = Files.list(dir)) {
                return in.anyMatch(p -> p.toFile().length() > 0);
            } catch (IOException e) {
                throw new UncheckedIOException(e);
            }
        }, source, "export", "-o", out.toString());

        assertEquals(143, r.exit(), "the export ended before the signal came: " + r);
        assertEquals(List.of(""), Harness.files(dir), "a temporary file was left");
    }

    /**
     * A signal part way through an import ends it as a failure of the
     * registry would: what was registered is taken back and the message
     * says so, rather than the process ending with half a document in.
     */
    @Test
    void anImportStoppedByASignalIsTakenBack() throws Exception {
        Path source = tenThousandElements("signal");
        Path doc = work.resolve("signal.json");
        assertEquals(0, browser(source, "export", "-o", doc.toString()).exit());
        Path root = Files.createDirectory(work.resolve("signal"));
        LedraAPI there = api(root);

        Harness.Result r = Harness.terminatedOnce(() -> there.n_getAll().length > 0, root, "import", doc.toString());

        assertEquals(143, r.exit(), "the import ended before the signal came: " + r);
        assertEquals("ledra-browser: stopped by a signal while importing; nothing was imported\n", r.err(),
                r.toString());
        assertEquals(0, there.n_getAll().length, "what the import registered stays");
    }
}
