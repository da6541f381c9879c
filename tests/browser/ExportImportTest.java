package com.tarsk.mirel.ledra.browser;

import static com.tarsk.mirel.ledra.browser.Harness.api;
import static com.tarsk.mirel.ledra.browser.Harness.browser;
import static com.tarsk.mirel.ledra.browser.Harness.component;
import static com.tarsk.mirel.ledra.browser.Harness.register;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.google.gson.JsonElement;
import com.google.gson.JsonObject;
import com.google.gson.JsonParser;
import com.tarsk.mirel.ledra.KeyValuePair;
import com.tarsk.mirel.ledra.LedraAPI;
import com.tarsk.mirel.ledra.RegistryComponent;

import java.io.StringWriter;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Random;
import java.util.Vector;
import java.util.function.UnaryOperator;
import java.util.stream.Stream;

import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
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

    /** A lone surrogate, which UTF-8 cannot carry, leaves as a JSON escape and reads back. */
    @Test
    void loneSurrogatesAreEscapedNotLost() throws Exception {
        String text = "a\uD800b\uDC00c\uD83D\uDE00\uD83D";
        StringWriter out = new StringWriter();
        var w = Json.writer(out);
        w.beginArray().value(text).endArray();
        w.close();
        assertEquals(text, JsonParser.parseString(out.toString()).getAsJsonArray().get(0).getAsString());
        assertTrue(out.toString().contains("\\ud800"), out.toString());
        assertTrue(out.toString().contains("\uD83D\uDE00"), out.toString());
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
                Arguments.of("a twin", (UnaryOperator<String>) d -> d.replaceFirst(
                        "\"id\": \"pkg.1\",\\n(\\s*)\"instance\": 1,\\n(\\s*)\"type\"",
                        "\"id\": \"pkg.0\",\n$1\"instance\": 1,\n$2\"type\""), "appears twice"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("faultyDocuments")
    void aFaultyDocumentIsRefusedWithItsPlaceAndNothingIsWritten(String name, UnaryOperator<String> damage,
            String says) throws Exception {
        Path file = work.resolve("faulty-" + name.replace(' ', '-') + ".json");
        Files.writeString(file, damage.apply(document), StandardCharsets.UTF_8);
        Path root = Files.createDirectory(work.resolve("faulty-root-" + name.replace(' ', '-')));
        Harness.Result r = browser(root, "import", file.toString());
        assertEquals(1, r.exit(), r.toString());
        assertTrue(r.err().startsWith("ledra-browser: " + file + ": "), r.toString());
        assertTrue(r.err().contains(says), says + "\n" + r);
        assertEquals(List.of(""), Harness.files(root), "nothing may be written");
    }

    @Test
    void badBytesAndMissingFilesAreRefused() throws Exception {
        Path root = Files.createDirectory(work.resolve("bytes"));
        Path file = work.resolve("latin1.json");
        Files.write(file, new byte[] {'{', '"', (byte) 0xE9, '"', ':', '1', '}'});
        Harness.Result r = browser(root, "import", file.toString());
        assertEquals(1, r.exit(), r.toString());
        assertTrue(r.err().contains(file.toString()), r.toString());
        Harness.Result missing = browser(root, "import", work.resolve("none.json").toString());
        assertEquals(1, missing.exit(), missing.toString());
        assertTrue(missing.err().contains("cannot read " + work.resolve("none.json") + ": no such file"), missing.toString());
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

    /** Progress goes to a terminal only: under script(1) it shows, through pipes it does not. */
    @Test
    void progressShowsOnATerminalOnly() throws Exception {
        org.junit.jupiter.api.Assumptions.assumeTrue(Files.isExecutable(Path.of("/usr/bin/script")),
                "needs script(1) for a terminal");
        Path out = work.resolve("progress.json");
        // A preloaded sanitizer runtime (the sanitizer build) is for the JVM only, not for script or sh.
        String preload = System.getenv("LD_PRELOAD");
        String browser = String.join(" ", List.of(preload == null ? "" : "env LD_PRELOAD=" + preload,
                System.getProperty("ledra.test.java"),
                "-Djava.library.path=" + System.getProperty("ledra.test.libraryPath"),
                "-cp", System.getProperty("ledra.test.classpath.browser"),
                "com.tarsk.mirel.ledra.browser.LedraBrowser", "--root", source.toString()));
        ProcessBuilder ttyBuilder = new ProcessBuilder("script", "-qec", browser + " export -o " + out, "/dev/null")
                .redirectErrorStream(true);
        ttyBuilder.environment().remove("LD_PRELOAD");
        Process tty = ttyBuilder.start();
        tty.getOutputStream().close();
        String seen = new String(tty.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertEquals(0, tty.waitFor(), seen);
        assertTrue(seen.contains("exported 992/992"), seen);
        assertEquals(parse(document), parse(Files.readString(out, StandardCharsets.UTF_8)));

        ProcessBuilder pipedBuilder = new ProcessBuilder("sh", "-c", browser + " export -o " + out + " </dev/null")
                .redirectErrorStream(true);
        pipedBuilder.environment().remove("LD_PRELOAD");
        Process piped = pipedBuilder.start();
        String quiet = new String(piped.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        assertEquals(0, piped.waitFor(), quiet);
        assertEquals("", quiet);
    }

    @Test
    void exportToAnUnwritablePlaceNamesIt() {
        Path file = work.resolve("no-such-dir/out.json");
        Harness.Result r = browser(source, "export", "-o", file.toString());
        assertEquals(1, r.exit(), r.toString());
        assertEquals("ledra-browser: cannot write " + file + ": no such directory\n", r.err());
    }
}
