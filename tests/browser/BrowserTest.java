package com.tarsk.mirel.ledra.browser;

import static org.junit.jupiter.api.Assertions.assertAll;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Collectors;
import java.util.stream.Stream;

import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The example program and the browser, each in a process of its own, on a
 * registry root of the test's own: the example installs and keeps its
 * components, and the browser, started afterwards, must find them there.
 */
class BrowserTest {

    private static final String PRODUCT = "com.example.notepad";
    private static final String EDITOR = "com.example.notepad.editor";
    private static final String SPELL = "com.example.notepad.spellcheck";
    private static final String HELP = "com.example.notepad.editor.help";
    private static final String DICTIONARY = "com.example.notepad.dictionary";
    private static final String RUNTIME = "com.example.runtime";

    /** What checked JNI prints when the native layer misuses JNI. */
    private static final Pattern JVM_COMPLAINT = Pattern.compile("WARNING|FATAL ERROR");

    @TempDir
    static Path work;

    /** The registry the example left with --keep; the tests here only read it. */
    private static Path kept;

    record Result(int exit, String out, String err) {
        List<String> lines() {
            return out.isEmpty() ? List.of() : Arrays.asList(out.split("\n"));
        }

        @Override
        public String toString() {
            return "exit " + exit + "\n--- stdout\n" + out + "--- stderr\n" + err;
        }
    }

    /** Waits for a started command, with nothing on its standard input, and reads what it wrote. */
    private static Result finish(Process p, List<String> command) throws IOException, InterruptedException {
        p.getOutputStream().close();
        CompletableFuture<String> out = readAll(p.getInputStream());
        CompletableFuture<String> err = readAll(p.getErrorStream());
        if (!p.waitFor(120, TimeUnit.SECONDS)) {
            p.destroyForcibly();
            throw new AssertionError("timed out: " + command);
        }
        return new Result(p.exitValue(), out.join(), err.join());
    }

    private static Result java(String classpath, String mainClass, List<String> args)
            throws IOException, InterruptedException {
        return java(classpath, mainClass, args, ProcessBuilder.Redirect.PIPE, null);
    }

    /**
     * The program's standard output goes to stdout (read back as the result when a pipe);
     * it runs in directory, or in this JVM's working directory when that is null.
     */
    private static Result java(String classpath, String mainClass, List<String> args,
            ProcessBuilder.Redirect stdout, Path directory) throws IOException, InterruptedException {
        List<String> command = new ArrayList<>();
        command.add(property("ledra.test.java"));
        for (String option : property("ledra.test.jvmOptions").trim().split("\\s+")) {
            if (!option.isEmpty()) {
                command.add(option);
            }
        }
        if (stdout != ProcessBuilder.Redirect.PIPE) {
            // Checked JNI warns on standard output: keep its warnings where they are read.
            command.add("-XX:+DisplayVMOutputToStderr");
        }
        command.add("-Djava.library.path=" + property("ledra.test.libraryPath"));
        command.add("-cp");
        command.add(classpath);
        command.add(mainClass);
        command.addAll(args);
        Result r = finish(new ProcessBuilder(command).redirectOutput(stdout)
                .directory(directory == null ? null : directory.toFile()).start(), command);
        // Echoed for the test log.
        System.out.println("$ " + mainClass + " " + String.join(" ", args) + "\n" + r);
        assertFalse(JVM_COMPLAINT.matcher(r.out + r.err).find(), "the JVM complained:\n" + r);
        return r;
    }

    private static CompletableFuture<String> readAll(java.io.InputStream in) {
        return CompletableFuture.supplyAsync(() -> {
            try (in) {
                return new String(in.readAllBytes(), StandardCharsets.UTF_8);
            } catch (IOException e) {
                throw new java.io.UncheckedIOException(e);
            }
        });
    }

    private static String property(String name) {
        String value = System.getProperty(name);
        if (value == null) {
            throw new IllegalStateException("system property " + name + " is not set");
        }
        return value;
    }

    private static Result example(Path root, String... options) throws Exception {
        List<String> args = new ArrayList<>(List.of(options));
        args.add(root.toString());
        return java(property("ledra.test.classpath.example"), "RegistryExample", args);
    }

    private static Result browser(Path root, String... args) throws Exception {
        return browserWritingTo(ProcessBuilder.Redirect.PIPE, root, args);
    }

    private static Result browserWritingTo(ProcessBuilder.Redirect stdout, Path root, String... args)
            throws Exception {
        List<String> all = new ArrayList<>();
        if (root != null) {
            all.add("--root");
            all.add(root.toString());
        }
        all.addAll(List.of(args));
        return java(property("ledra.test.classpath.browser"),
                "com.tarsk.mirel.ledra.browser.LedraBrowser", all, stdout, null);
    }

    /** A registry root holding what the example leaves with --keep. */
    private static Path keptRegistry(String name) throws Exception {
        Path root = work.resolve(name);
        Result r = example(root, "--keep");
        assertEquals(0, r.exit, r.toString());
        List<String> lines = r.lines();
        assertTrue(lines.get(lines.size() - 1).startsWith("Example finished: 8 components kept under "),
                r.toString());
        return root;
    }

    @BeforeAll
    static void keepOneRegistry() throws Exception {
        kept = keptRegistry("kept");
    }

    // -------------------------------------------------------------------
    // Output parsing
    // -------------------------------------------------------------------

    private static final Pattern FIELD = Pattern.compile("^  (\\S[^:]*):\\s+(.*)$");
    private static final Pattern CONTINUATION = Pattern.compile("^ {16}(\\S.*)$");

    /** The sections of 'show' output: header line to its fields, each a list of values. */
    private static Map<String, Map<String, List<String>>> sections(Result r) {
        Map<String, Map<String, List<String>>> sections = new LinkedHashMap<>();
        Map<String, List<String>> fields = null;
        List<String> last = null;
        for (String line : r.lines()) {
            Matcher field = FIELD.matcher(line);
            Matcher more = CONTINUATION.matcher(line);
            if (line.isEmpty()) {
                fields = null;
            } else if (!line.startsWith(" ")) {
                fields = new LinkedHashMap<>();
                sections.put(line, fields);
            } else if (fields != null && more.matches() && last != null) {
                last.add(more.group(1));
            } else if (fields != null && field.matches()) {
                last = new ArrayList<>();
                if (!field.group(2).equals("-")) {
                    last.add(field.group(2));
                }
                fields.put(field.group(1), last);
            } else {
                throw new AssertionError("unexpected line in 'show' output: '" + line + "'\n" + r);
            }
        }
        return sections;
    }

    private static List<List<String>> rows(Result r) {
        return r.lines().stream().map(l -> List.of(l.split(" {2,}"))).collect(Collectors.toList());
    }

    // -------------------------------------------------------------------
    // Reading what the example kept
    // -------------------------------------------------------------------

    /**
     * The README's browsing session typed in order, as a reader types it:
     * every command prints what the README shows under it (a "..." stands
     * for the rest of a line), and run_example_keep starts again from the
     * registry the example keeps.
     */
    @Test
    void theReadmeSessionPrintsWhatItShows() throws Exception {
        String readme = Files.readString(Path.of(property("ledra.test.readme")), StandardCharsets.UTF_8);
        int start = readme.indexOf("\n## Browsing the registry the example keeps\n");
        int end = readme.indexOf("\n### Output formats\n", start);
        assertTrue(start >= 0 && end > start, "the README's browsing section");
        Matcher block = Pattern.compile("```\n(.*?)```", Pattern.DOTALL).matcher(readme.substring(start, end));
        Path root = null;
        int typed = 0;
        List<String> command = null;
        List<String> shown = new ArrayList<>();
        while (block.find()) {
            for (String line : (block.group(1) + "$B end-of-block").split("\n")) {
                if (!line.startsWith("$B ") && !line.startsWith("cmake ") && !line.startsWith("B=")) {
                    shown.add(line);
                    continue;
                }
                if (command != null) {
                    assertReadmeOutput(root, command, shown);
                    typed++;
                }
                command = null;
                shown = new ArrayList<>();
                if (line.equals("cmake --build build/example --target run_example_keep")) {
                    root = keptRegistry("readme-" + typed);
                } else if (line.equals("$B end-of-block")) {
                    break;
                } else if (line.startsWith("$B ")) {
                    command = shellWords(line.substring(3));
                } else {
                    assertTrue(line.startsWith("B="), "a line the test cannot type: " + line);
                }
            }
        }
        assertTrue(typed >= 10, "the session's commands were found: " + typed);
    }

    /** The browser run on root as the README's command runs it prints exactly what the README shows. */
    private static void assertReadmeOutput(Path root, List<String> command, List<String> shown) throws Exception {
        assertTrue(root != null, "a command before the example ran: " + command);
        List<String> args = new ArrayList<>(command);
        int at = args.indexOf("--root");
        assertEquals("build/example/example-registry", args.get(at + 1), command.toString());
        args.set(at + 1, root.toString());
        Result r = browser(null, args.toArray(new String[0]));
        List<String> printed = new ArrayList<>();
        for (String text : List.of(r.out, r.err)) {
            if (!text.isEmpty()) {
                printed.addAll(Arrays.asList(text.split("\n")));
            }
        }
        assertEquals(shown.size(), printed.size(), command + "\n" + r);
        for (int i = 0; i < shown.size(); i++) {
            String expected = shown.get(i);
            String pattern = Arrays.stream(expected.split(" \\.\\.\\. ", -1)).map(Pattern::quote)
                    .collect(Collectors.joining(" .* "));
            assertTrue(printed.get(i).matches(pattern), command + ": line " + (i + 1) + " is\n" + printed.get(i)
                    + "\nwhere the README shows\n" + expected);
        }
    }

    /** The words of a shell command line: separated by spaces, single quotes taken as they are. */
    private static List<String> shellWords(String line) {
        List<String> words = new ArrayList<>();
        StringBuilder word = null;
        boolean quoted = false;
        for (char c : line.toCharArray()) {
            if (c == '\'' ) {
                quoted = !quoted;
                word = word == null ? new StringBuilder() : word;
            } else if (c == ' ' && !quoted) {
                if (word != null) {
                    words.add(word.toString());
                }
                word = null;
            } else {
                word = (word == null ? new StringBuilder() : word).append(c);
            }
        }
        assertFalse(quoted, "an unclosed quote: " + line);
        if (word != null) {
            words.add(word.toString());
        }
        return words;
    }

    @Test
    void listShowsEveryKeptComponentInRegistrationOrder() throws Exception {
        Result r = browser(kept, "list");
        assertEquals(0, r.exit, r.toString());
        assertEquals(List.of(
                List.of(RUNTIME + "#1", "component", "1.4.2", "Example Runtime"),
                List.of(PRODUCT + "#1", "product", "2.1.0", "Example Notepad"),
                List.of(EDITOR + "#1", "feature", "2.1.0", "Editor"),
                List.of(SPELL + "#1", "feature", "2.1.0", "Spell checker"),
                List.of("com.example.notepad.editor.binaries#1", "element", "2.1.0", "Program files"),
                List.of(HELP + "#1", "element", "2.1.0", "Help pages"),
                List.of(DICTIONARY + "#1", "element", "2.1.0", "English dictionary"),
                List.of(DICTIONARY + "#2", "element", "2.1.0", "German dictionary")),
                rows(r), r.toString());
    }

    @Test
    void showGivesFieldsLinksVersionsAndData() throws Exception {
        Result r = browser(kept, "show", PRODUCT);
        assertEquals(0, r.exit, r.toString());
        Map<String, Map<String, List<String>>> sections = sections(r);
        assertEquals(List.of(PRODUCT + "#1"), List.copyOf(sections.keySet()), r.toString());
        Map<String, List<String>> product = sections.get(PRODUCT + "#1");
        Map<String, List<String>> expected = new LinkedHashMap<>();
        expected.put("kind", List.of("product"));
        expected.put("unique name", List.of("example-notepad"));
        expected.put("display name", List.of("Example Notepad"));
        expected.put("version", List.of("2.1.0"));
        expected.put("vendor", List.of("Example Software Ltd."));
        expected.put("location", List.of("/opt/example/notepad"));
        expected.put("uninstaller", List.of("/opt/example/notepad/uninstall.sh"));
        expected.put("parent", List.of());
        expected.put("children", List.of(EDITOR + "#1 (2.1.0)", SPELL + "#1 (2.1.0)"));
        expected.put("requires", List.of(RUNTIME + "#1 (1.4.2)"));
        expected.put("dependents", List.of());
        // 1.9.0 and the licence key were removed before the example ended.
        expected.put("compatible", List.of("2.0.0"));
        expected.put("data", List.of("edition = Community",
                "settingsFile = ~/.config/example-notepad/settings.ini"));
        assertEquals(expected, product, r.toString());
    }

    /** Links made from one end, and links to a removed component, as seen from the other end. */
    @Test
    void showGivesBothEndsOfEveryLink() throws Exception {
        Result runtime = browser(kept, "show", RUNTIME);
        Result spell = browser(kept, "show", SPELL);
        Result help = browser(kept, "show", HELP);
        assertAll(
                () -> assertEquals(List.of(PRODUCT + "#1 (2.1.0)"),
                        sections(runtime).get(RUNTIME + "#1").get("dependents"), runtime.toString()),
                () -> assertEquals(List.of("component"),
                        sections(runtime).get(RUNTIME + "#1").get("kind"), runtime.toString()),
                () -> assertEquals(List.of(DICTIONARY + "#1 (2.1.0)", DICTIONARY + "#2 (2.1.0)"),
                        sections(spell).get(SPELL + "#1").get("children"), spell.toString()),
                () -> assertEquals(List.of(DICTIONARY + "#1 (2.1.0)", DICTIONARY + "#2 (2.1.0)"),
                        sections(spell).get(SPELL + "#1").get("dependents"), spell.toString()),
                () -> assertEquals(List.of(EDITOR + "#1 (2.1.0)"),
                        sections(spell).get(SPELL + "#1").get("requires"), spell.toString()),
                () -> assertEquals(List.of(PRODUCT + "#1 (2.1.0)"),
                        sections(spell).get(SPELL + "#1").get("parent"), spell.toString()),
                // Linked with n_setParent from the child's end.
                () -> assertEquals(List.of(EDITOR + "#1 (2.1.0)"),
                        sections(help).get(HELP + "#1").get("parent"), help.toString()));
    }

    @Test
    void showWithoutInstanceGivesEveryInstanceAndWithOneGivesThatOne() throws Exception {
        Result both = browser(kept, "show", DICTIONARY);
        assertEquals(0, both.exit, both.toString());
        Map<String, Map<String, List<String>>> sections = sections(both);
        assertEquals(List.of(DICTIONARY + "#1", DICTIONARY + "#2"), List.copyOf(sections.keySet()),
                both.toString());
        assertEquals(List.of("English dictionary"), sections.get(DICTIONARY + "#1").get("display name"));
        assertEquals(List.of("German dictionary"), sections.get(DICTIONARY + "#2").get("display name"));
        for (Map<String, List<String>> dictionary : sections.values()) {
            assertEquals(List.of(SPELL + "#1 (2.1.0)"), dictionary.get("parent"), both.toString());
            assertEquals(List.of(SPELL + "#1 (2.1.0)"), dictionary.get("requires"), both.toString());
        }

        Result second = browser(kept, "show", DICTIONARY, "2");
        assertEquals(0, second.exit, second.toString());
        Map<String, Map<String, List<String>>> one = sections(second);
        assertEquals(List.of(DICTIONARY + "#2"), List.copyOf(one.keySet()), second.toString());
        assertEquals(List.of("/opt/example/notepad/dictionaries/de"),
                one.get(DICTIONARY + "#2").get("location"), second.toString());
    }

    @Test
    void treeNestsComponentsByTheirChildLinks() throws Exception {
        Result r = browser(kept, "tree");
        assertEquals(0, r.exit, r.toString());
        assertEquals(String.join("\n",
                "Example Runtime  [component com.example.runtime#1, 1.4.2]",
                "Example Notepad  [product com.example.notepad#1, 2.1.0]",
                "    Editor  [feature com.example.notepad.editor#1, 2.1.0]",
                "        Program files  [element com.example.notepad.editor.binaries#1, 2.1.0]",
                "        Help pages  [element com.example.notepad.editor.help#1, 2.1.0]",
                "    Spell checker  [feature com.example.notepad.spellcheck#1, 2.1.0]",
                "        English dictionary  [element com.example.notepad.dictionary#1, 2.1.0]",
                "        German dictionary  [element com.example.notepad.dictionary#2, 2.1.0]",
                ""), r.out, r.toString());
    }

    // -------------------------------------------------------------------
    // Changing the registry
    // -------------------------------------------------------------------

    @Test
    void removeUnregistersOneComponentAndKeepsTheRest() throws Exception {
        Path root = keptRegistry("remove");

        // Two instances and none named: nothing may go.
        Result ambiguous = browser(root, "remove", DICTIONARY);
        assertEquals(2, ambiguous.exit, ambiguous.toString());
        assertTrue(ambiguous.err.contains(DICTIONARY + " has 2 instances (1, 2)"), ambiguous.toString());
        assertEquals("", ambiguous.out, ambiguous.toString());

        Result german = browser(root, "remove", DICTIONARY, "2");
        assertEquals(0, german.exit, german.toString());
        assertEquals("removed " + DICTIONARY + "#2 (element, German dictionary)\n", german.out,
                german.toString());

        Result help = browser(root, "remove", HELP);
        assertEquals(0, help.exit, help.toString());

        // Others depend on the editor: refused, and nothing changed.
        Result refused = browser(root, "remove", EDITOR);
        assertEquals(1, refused.exit, refused.toString());
        assertTrue(refused.err.contains(SPELL + "#1 requires " + EDITOR + "#1"), refused.toString());
        assertTrue(refused.err.contains("com.example.notepad.editor.binaries#1 is a child of " + EDITOR + "#1"),
                refused.toString());
        assertEquals(6, browser(root, "list").lines().size());

        Result editor = browser(root, "remove", "--force", EDITOR);
        assertEquals(0, editor.exit, editor.toString());
        assertEquals(List.of("removed " + EDITOR + "#1 (feature, Editor)"), editor.lines(), editor.toString());

        // A new process sees what is left, and the links to the removed
        // components are gone from the other ends too.
        Result list = browser(root, "list");
        assertEquals(List.of(RUNTIME + "#1", PRODUCT + "#1", SPELL + "#1",
                "com.example.notepad.editor.binaries#1", DICTIONARY + "#1"),
                rows(list).stream().map(row -> row.get(0)).collect(Collectors.toList()), list.toString());
        Map<String, List<String>> spell = sections(browser(root, "show", SPELL)).get(SPELL + "#1");
        assertEquals(List.of(DICTIONARY + "#1 (2.1.0)"), spell.get("children"));
        assertEquals(List.of(), spell.get("requires"));
        Map<String, List<String>> product = sections(browser(root, "show", PRODUCT)).get(PRODUCT + "#1");
        assertEquals(List.of(SPELL + "#1 (2.1.0)"), product.get("children"));

        Result again = browser(root, "remove", EDITOR);
        assertEquals(3, again.exit, again.toString());
    }

    @Test
    void exampleWithoutKeepLeavesAnEmptyRegistry() throws Exception {
        Path root = work.resolve("full-run");
        Result r = example(root);
        assertEquals(0, r.exit, r.toString());
        List<String> lines = r.lines();
        assertEquals("Example finished: every step succeeded and the registry under " + root
                + " is empty again", lines.get(lines.size() - 1), r.toString());

        Result list = browser(root, "list");
        assertEquals(0, list.exit, list.toString());
        assertEquals("", list.out, list.toString());
        assertTrue(list.err.contains("no components are registered"), list.toString());
    }

    @Test
    void exampleRefusesARegistryThatIsNotEmpty() throws Exception {
        Path root = keptRegistry("not-empty");
        Result r = example(root);
        assertEquals(1, r.exit, r.toString());
        assertTrue(r.err.contains("already holds 8 components"), r.toString());
        // It stopped before changing anything.
        assertEquals(8, browser(root, "list").lines().size());
    }

    static Stream<Arguments> exampleUsageErrors() {
        return Stream.of(
                // arguments, what stderr says
                Arguments.of(List.of(), "ROOT is missing"),
                Arguments.of(List.of("--keep"), "ROOT is missing"),
                // An empty path would be the working directory.
                Arguments.of(List.of(""), "ROOT is empty"),
                Arguments.of(List.of("--keep", ""), "ROOT is empty"),
                Arguments.of(List.of("--verbose", "root"), "unknown option --verbose"),
                Arguments.of(List.of("one", "two"), "only one ROOT may be given"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("exampleUsageErrors")
    void exampleRefusesBadArgumentsAndWritesNothing(List<String> args, String message) throws Exception {
        Path directory = Files.createTempDirectory(work, "example-usage");
        Result r = java(property("ledra.test.classpath.example"), "RegistryExample", args,
                ProcessBuilder.Redirect.PIPE, directory);
        assertEquals(2, r.exit, r.toString());
        assertTrue(r.err.startsWith("RegistryExample: " + message + "\nusage: RegistryExample "),
                r.toString());
        assertEquals("", r.out, r.toString());
        try (Stream<Path> left = Files.list(directory)) {
            assertEquals(List.of(), left.collect(Collectors.toList()), "written into the working directory");
        }
    }

    // -------------------------------------------------------------------
    // Usage and errors
    // -------------------------------------------------------------------

    static Stream<Arguments> errors() {
        return Stream.of(
                // arguments, exit status, what stderr says
                Arguments.of(List.of(), 2, "no command given"),
                Arguments.of(List.of("frobnicate"), 2, "Unmatched argument at index 2: 'frobnicate'"),
                Arguments.of(List.of("--verbose", "list"), 2, "Unknown option: '--verbose'"),
                Arguments.of(List.of("tree", "extra"), 2, "Unmatched argument at index 3: 'extra'"),
                Arguments.of(List.of("show"), 2, "Missing required parameter: 'ID'"),
                Arguments.of(List.of("show", PRODUCT, "1", "2"), 2, "Unmatched argument at index 5: '2'"),
                Arguments.of(List.of("remove"), 2, "Missing required parameter: 'ID'"),
                Arguments.of(List.of("show", PRODUCT, "first"), 2, "INSTANCE must be a positive whole number"),
                Arguments.of(List.of("show", PRODUCT, "0"), 2, "INSTANCE must be a positive whole number"),
                Arguments.of(List.of("remove", PRODUCT, "-1"), 2, "INSTANCE must be a positive whole number, not '-1'"),
                Arguments.of(List.of("list", "--type", "gadget"), 2, "Invalid value for option '--type'"),
                Arguments.of(List.of("list", "--json", "--format", "%{id}"), 2,
                        "ledra-browser: --json, --format=TEMPLATE are mutually exclusive"),
                Arguments.of(List.of("list", "com.example.nothing*"), 3, "no registered component matches"),
                Arguments.of(List.of("show", "com.example.missing"), 3,
                        "no component com.example.missing is registered"),
                Arguments.of(List.of("remove", "com.example.missing"), 3,
                        "no component com.example.missing is registered"),
                Arguments.of(List.of("show", DICTIONARY, "7"), 3,
                        DICTIONARY + " has no instance 7 (registered: 1, 2)"),
                Arguments.of(List.of("remove", PRODUCT, "2"), 3, PRODUCT + " has no instance 2"));
    }

    @ParameterizedTest(name = "{0} -> exit {1}")
    @MethodSource("errors")
    void badArgumentsAndUnknownComponentsFailClearly(List<String> args, int exit, String message)
            throws Exception {
        Result r = browser(kept, args.toArray(new String[0]));
        assertEquals(exit, r.exit, r.toString());
        assertTrue(r.err.contains(message), r.toString());
        assertEquals("", r.out, r.toString());
    }

    static Stream<List<String>> printingCommands() {
        return Stream.of(List.of("list"), List.of("list", "--json"), List.of("show", PRODUCT),
                List.of("tree", "--format", "%{ref}\\n"), List.of("export"),
                List.of("export", "--format", "cyclonedx"), List.of("--help"));
    }

    /** Standard output on a full disk (/dev/full, opened by redirection only): a failure, not success. */
    @ParameterizedTest(name = "{0}")
    @MethodSource("printingCommands")
    void aWriteErrorOnStandardOutputFails(List<String> args) throws Exception {
        java.io.File full = new java.io.File("/dev/full");
        org.junit.jupiter.api.Assumptions.assumeTrue(full.exists(), "needs /dev/full");
        Result r = browserWritingTo(ProcessBuilder.Redirect.appendTo(full), kept, args.toArray(new String[0]));
        assertEquals(1, r.exit, r.toString());
        assertEquals("ledra-browser: cannot write to standard output\n", r.err, r.toString());
    }

    @Test
    void rootMustBeAnExistingDirectory() throws Exception {
        Path missing = work.resolve("no-such-root");
        Path file = Files.writeString(work.resolve("a-file"), "x");
        for (Result r : List.of(browser(missing, "list"), browser(null, "--root=" + missing, "list"))) {
            assertEquals(2, r.exit, r.toString());
            assertTrue(r.err.contains("registry root " + missing + " does not exist"), r.toString());
        }
        assertFalse(Files.exists(missing), "the browser created the missing root");
        for (Result r : List.of(browser(file, "list"), browser(null, "--root=" + file, "list"))) {
            assertEquals(2, r.exit, r.toString());
            assertTrue(r.err.contains("is not a directory"), r.toString());
        }
        Result noValue = browser(null, "list", "--root");
        assertEquals(2, noValue.exit, noValue.toString());
        assertTrue(noValue.err.contains("Missing required parameter for option '--root'"), noValue.toString());
    }

    @Test
    void helpAndVersionPrintAndSucceed() throws Exception {
        for (String option : List.of("--help", "-h")) {
            Result r = browser(null, option);
            assertEquals(0, r.exit, r.toString());
            assertTrue(r.out.startsWith("Usage: ledra-browser "), r.toString());
            for (String command : List.of("list", "show", "requires", "whatrequires", "children", "owner",
                    "tree", "remove", "verify", "export", "import")) {
                assertTrue(r.out.contains("\n  " + command + " "), command + " missing from help:\n" + r);
            }
            assertEquals("", r.err, r.toString());
        }
        Result remove = browser(null, "remove", "--help");
        assertEquals(0, remove.exit, remove.toString());
        assertTrue(remove.out.contains("--dry-run"), remove.toString());
        Result version = browser(null, "--version");
        assertEquals(0, version.exit, version.toString());
        assertEquals("ledra-browser " + property("ledra.test.version") + "\n", version.out, version.toString());
    }

    // -------------------------------------------------------------------
    // The launchers, as cron or a minimal container starts them
    // -------------------------------------------------------------------

    /** The build tree's launcher and the installed one, in a prefix of the test's own. */
    static Stream<String> launchers() {
        return Stream.of("build tree", "installed");
    }

    private static Path launcher(String which) throws IOException {
        if (which.equals("build tree")) {
            return Path.of(property("ledra.test.launcher"));
        }
        // The installed layout, with this build's jars and libraries linked in.
        Path prefix = work.resolve("préfix");
        String[] layout = property("ledra.test.installed.layout").split("\\|");
        Path bin = prefix.resolve(layout[0]).resolve("ledra-browser");
        if (Files.exists(bin)) {
            return bin;
        }
        Files.createDirectories(bin.getParent());
        Files.copy(Path.of(property("ledra.test.launcher.installed")), bin);
        Files.setPosixFilePermissions(bin, java.nio.file.attribute.PosixFilePermissions.fromString("rwxr-xr-x"));
        Path javadir = Files.createDirectories(prefix.resolve(layout[1]));
        String[] jars = property("ledra.test.installed.jars").split(":");
        Files.createSymbolicLink(javadir.resolve("ledra.jar"), Path.of(jars[0]));
        Files.createSymbolicLink(javadir.resolve("ledra-browser.jar"), Path.of(jars[1]));
        String[] libraries = property("ledra.test.installed.libraries").split("\\|");
        for (int i = 0; i < 2; i++) {
            Path dir = Files.createDirectories(prefix.resolve(layout[2 + i]));
            try (Stream<Path> s = Files.list(Path.of(libraries[i]))) {
                for (Path lib : (Iterable<Path>) s.filter(p -> p.getFileName().toString().contains(".so"))::iterator) {
                    Path link = dir.resolve(lib.getFileName());
                    if (!Files.exists(link, java.nio.file.LinkOption.NOFOLLOW_LINKS)) {
                        Files.createSymbolicLink(link, lib);
                    }
                }
            }
        }
        return bin;
    }

    /**
     * A launcher run with nothing in its environment but PATH, what env
     * adds and the test's JVM options (so that checked JNI still watches
     * the bridge); the JVM's note about those options is dropped.
     */
    private static Result launch(List<String> prefix, Path launcher, Map<String, String> env, String... args)
            throws Exception {
        List<String> command = new ArrayList<>(prefix);
        command.add(launcher.toString());
        command.addAll(List.of(args));
        return run(command, env);
    }

    private static Result run(List<String> command, Map<String, String> env) throws Exception {
        // The sanitizer build's preloaded runtime is for a JVM only; the launchers are shell scripts.
        org.junit.jupiter.api.Assumptions.assumeTrue(System.getenv("LD_PRELOAD") == null,
                "the launchers run no preloaded sanitizer runtime");
        ProcessBuilder pb = new ProcessBuilder(command);
        pb.environment().clear();
        pb.environment().put("PATH", "/usr/bin:/bin");
        pb.environment().put("JAVA", property("ledra.test.java"));
        pb.environment().put("JDK_JAVA_OPTIONS", property("ledra.test.jvmOptions").trim());
        pb.environment().putAll(env);
        Result r = finish(pb.start(), command);
        r = new Result(r.exit, r.out, withoutJvmNote(r.err));
        System.out.println("$ " + String.join(" ", command) + "\n" + r);
        assertFalse(JVM_COMPLAINT.matcher(r.out + r.err).find(), "the JVM complained:\n" + r);
        return r;
    }

    /**
     * Under the C locale (cron, env -i) an identifier and a root with
     * characters beyond ASCII reach the browser as written, and what it
     * prints of them stays UTF-8.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("launchers")
    void theCLocaleKeepsCharactersBeyondAscii(String which) throws Exception {
        Path launcher = launcher(which);
        Path document = work.resolve("café-" + which.replace(' ', '-') + ".json");
        Result export = browser(kept, "export", "-o", document.toString());
        assertEquals(0, export.exit, export.toString());
        Files.writeString(document, Files.readString(document).replace(RUNTIME, "com.example.café"));
        Path root = Files.createDirectories(work.resolve("racine-é-" + which.replace(' ', '-')));

        // No locale variable at all, as under env -i, is the C locale too.
        Result imported = launch(List.of(), launcher, Map.of(), "--root", root.toString(), "import",
                document.toString());
        assertEquals(0, imported.exit, imported.toString());
        for (Map<String, String> locale : List.of(Map.<String, String>of(), Map.of("LC_ALL", "C"),
                Map.of("LANG", "POSIX"), Map.of("LC_ALL", "C.UTF-8"))) {
            Result show = launch(List.of(), launcher, locale, "--root", root.toString(), "show", "com.example.café");
            assertEquals(0, show.exit, show.toString());
            assertTrue(show.out.startsWith("com.example.café#1\n"), show.toString());
            Result list = launch(List.of(), launcher, locale, "--root", root.toString(), "list", "*.café");
            assertEquals(0, list.exit, list.toString());
            assertTrue(list.out.startsWith("com.example.café#1 "), list.toString());
        }
    }

    /** The locales a name's bytes meet the launchers under: C, which they turn into C.UTF-8, and C.UTF-8. */
    static Stream<Arguments> launchersAndUtf8Locales() {
        return launchers().flatMap(which -> Stream.of(Arguments.of(which, "LC_ALL", "C"),
                Arguments.of(which, "LC_ALL", "C.UTF-8")));
    }

    /**
     * A file or root named with bytes that are not UTF-8 reaches Java as
     * U+FFFD, the name of another file: such a name is refused, by its
     * bytes, rather than written, read or used as a root in that other
     * file's place.
     */
    @ParameterizedTest(name = "{0}, {1}={2}")
    @MethodSource("launchersAndUtf8Locales")
    void aNameThatIsNotUtf8IsRefusedNotTakenForAnother(String which, String variable, String locale)
            throws Exception {
        Path launcher = launcher(which);
        Map<String, String> env = Map.of(variable, locale);
        Path dir = Files.createDirectory(work.resolve("bytes-" + which.replace(' ', '-') + "-" + locale));
        Path empty = Files.createDirectory(dir.resolve("empty"));
        Path document = dir.resolve("document.json");
        Result export = browser(kept, "export", "-o", document.toString());
        assertEquals(0, export.exit, export.toString());
        // The names the replacement character would give: a document and a root.
        Result made = run(List.of("sh", "-c", "mv \"$1\" \"$2/$(printf 'g\\357\\277\\275.json')\" && "
                + "mkdir \"$2/$(printf 'r\\357\\277\\275')\"", "sh", document.toString(), dir.toString()), env);
        assertEquals(0, made.exit, made.toString());

        Result written = run(List.of("sh", "-c", "exec \"$0\" --root \"$1\" export -o \"$2/$(printf 'f\\377.json')\"",
                launcher.toString(), kept.toString(), dir.toString()), env);
        Result read = run(List.of("sh", "-c", "exec \"$0\" --root \"$1\" import \"$2/$(printf 'g\\376.json')\"",
                launcher.toString(), empty.toString(), dir.toString()), env);
        Result rooted = run(List.of("sh", "-c", "exec \"$0\" --root=\"$1/$(printf 'r\\377')\" list",
                launcher.toString(), dir.toString()), env);
        Result listed = run(List.of("sh", "-c", "LC_ALL=C exec ls -b \"$0\"", dir.toString()), env);
        assertAll(
                () -> assertEquals(2, written.exit, written.toString()),
                () -> assertTrue(written.err.contains("f\\xff.json") && written.err.contains("not valid UTF-8"),
                        written.toString()),
                () -> assertEquals(2, read.exit, read.toString()),
                () -> assertTrue(read.err.contains("g\\xfe.json"), read.toString()),
                () -> assertFalse(Files.exists(empty.resolve("var")), "nothing imported\n" + read),
                () -> assertEquals(2, rooted.exit, rooted.toString()),
                () -> assertTrue(rooted.err.contains("r\\xff"), rooted.toString()),
                () -> assertEquals("empty\ng\\357\\277\\275.json\nr\\357\\277\\275\n", listed.out,
                        "no file under another name\n" + listed));
    }

    /**
     * The same for a folder. Beneath a current directory whose name is not
     * UTF-8, Java resolves every relative name against the text it read for
     * it, another directory's name; a root reached through a link to such a
     * folder would be handed to the registry library under that other name.
     * Both are refused rather than read, written or made there; a name given
     * in full, and standard input, are still taken from there.
     */
    @ParameterizedTest(name = "{0}, {1}={2}")
    @MethodSource("launchersAndUtf8Locales")
    void aFolderThatIsNotUtf8IsRefusedNotTakenForAnother(String which, String variable, String locale)
            throws Exception {
        Path launcher = launcher(which);
        Map<String, String> env = Map.of(variable, locale);
        Path dir = Files.createDirectory(work.resolve("folder-bytes-" + which.replace(' ', '-') + "-" + locale));
        Path empty = Files.createDirectory(dir.resolve("empty"));
        Path accepted = Files.createDirectory(dir.resolve("accepted"));
        Path document = dir.resolve("document.json");
        Result export = browser(kept, "export", "-o", document.toString());
        assertEquals(0, export.exit, export.toString());
        // The folder, a link to it, and the folder Java reads its name as, each holding the document.
        Result made = run(List.of("sh", "-c", "cd \"$0\" && r=$(printf 'r\\377') && other=$(printf 'r\\357\\277\\275') "
                + "&& mkdir \"$r\" \"$other\" && ln -s \"$r\" link && cp \"$1\" \"$r/g.json\" && cp \"$1\" \"$other/g.json\"",
                dir.toString(), document.toString()), env);
        assertEquals(0, made.exit, made.toString());
        String here = "cd \"$1/$(printf 'r\\377')\" && exec \"$0\" ";

        Result linked = run(List.of("sh", "-c", "exec \"$0\" --root \"$1/link\" import \"$2\"",
                launcher.toString(), dir.toString(), document.toString()), env);
        Result read = run(List.of("sh", "-c", here + "--root \"$2\" import g.json",
                launcher.toString(), dir.toString(), empty.toString()), env);
        Result written = run(List.of("sh", "-c", here + "--root \"$2\" export -o out.json",
                launcher.toString(), dir.toString(), kept.toString()), env);
        Result rooted = run(List.of("sh", "-c", here + "--root . list", launcher.toString(), dir.toString()), env);
        Result inFull = run(List.of("sh", "-c", here + "--root \"$2\" export -o \"$1/out.json\"",
                launcher.toString(), dir.toString(), kept.toString()), env);
        Result fromInput = run(List.of("sh", "-c", here + "--root \"$2\" import - < \"$3\"",
                launcher.toString(), dir.toString(), accepted.toString(), document.toString()), env);
        Result listed = run(List.of("sh", "-c", "cd \"$0\" && LC_ALL=C exec ls -bA . \"$(printf 'r\\377')\" "
                + "\"$(printf 'r\\357\\277\\275')\"", dir.toString()), env);
        assertAll(
                () -> assertEquals(2, linked.exit, linked.toString()),
                () -> assertTrue(linked.err.contains(" leads to ") && linked.err.contains("not valid UTF-8"),
                        linked.toString()),
                () -> assertEquals(2, read.exit, read.toString()),
                () -> assertTrue(read.err.contains("FILE g.json is relative to the current directory"), read.toString()),
                () -> assertFalse(Files.exists(empty.resolve("var")), "nothing imported\n" + read),
                () -> assertEquals(2, written.exit, written.toString()),
                () -> assertTrue(written.err.contains("FILE out.json is relative"), written.toString()),
                () -> assertEquals(2, rooted.exit, rooted.toString()),
                () -> assertTrue(rooted.err.contains("registry root . is relative"), rooted.toString()),
                () -> assertEquals(0, inFull.exit, inFull.toString()),
                () -> assertEquals(0, fromInput.exit, fromInput.toString()),
                () -> assertEquals(".:\naccepted\ndocument.json\nempty\nlink\nout.json\nr\\357\\277\\275\nr\\377\n\n"
                        + "r\\357\\277\\275:\ng.json\n\nr\\377:\ng.json\n", listed.out,
                        "nothing written under another name\n" + listed));
    }

    /**
     * SIGQUIT asks the JVM for a thread dump, which it prints on its own
     * standard output unless told otherwise: into the document an export
     * writes, or beside "imported ..." here, while the command still ends
     * with status 0. The launchers send it to standard error, with the
     * JVM's other messages, so that what a command writes stays whole.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("launchers")
    void aThreadDumpLeavesStandardOutputToTheCommand(String which) throws Exception {
        org.junit.jupiter.api.Assumptions.assumeTrue(System.getenv("LD_PRELOAD") == null,
                "the launchers run no preloaded sanitizer runtime");
        Path launcher = launcher(which);
        String tag = which.replace(' ', '-');
        Path document = work.resolve("dump-" + tag + ".json");
        assertEquals(0, browser(kept, "export", "-o", document.toString()).exit);
        Path root = Files.createDirectories(work.resolve("dump-" + tag));
        Path out = work.resolve("dump-" + tag + ".out");
        Path err = work.resolve("dump-" + tag + ".err");
        ProcessBuilder pb = new ProcessBuilder(launcher.toString(), "--root", root.toString(), "import", "-")
                .redirectOutput(out.toFile()).redirectError(err.toFile());
        pb.environment().clear();
        pb.environment().put("PATH", "/usr/bin:/bin");
        pb.environment().put("JAVA", property("ledra.test.java"));
        pb.environment().put("JDK_JAVA_OPTIONS", property("ledra.test.jvmOptions").trim());
        Process p = pb.start();
        try {
            // The JVM catches SIGQUIT once it is up (before that the signal would end the
            // process); import - then waits for its document.
            long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(60);
            while (!catchesQuit(p.pid())) {
                assertTrue(p.isAlive() && System.nanoTime() < deadline, "the JVM never caught SIGQUIT");
                Thread.sleep(10);
            }
            assertEquals(0, new ProcessBuilder("kill", "-QUIT", Long.toString(p.pid())).start().waitFor());
            // The dump is written by a thread of the JVM's own: wait until it has got past the threads.
            while (!(Files.readString(out) + Files.readString(err)).contains("JNI global refs")) {
                assertTrue(p.isAlive() && System.nanoTime() < deadline, "no thread dump came");
                Thread.sleep(10);
            }
            try (var stdin = p.getOutputStream()) {
                stdin.write(Files.readAllBytes(document));
            }
            assertTrue(p.waitFor(120, TimeUnit.SECONDS), "the import never ended");
        } finally {
            p.destroyForcibly();
        }
        Result r = new Result(p.exitValue(), Files.readString(out), withoutJvmNote(Files.readString(err)));
        System.out.println("$ " + launcher + " --root " + root + " import - (after SIGQUIT)\n" + r);
        assertEquals(0, r.exit, r.toString());
        assertEquals("imported 8 components into " + root.toRealPath().resolve("var/lib/vesk/registry.db") + "\n",
                r.out, r.toString());
        assertTrue(r.err.contains("Full thread dump"), r.toString());
    }

    /**
     * A standard stream the caller closed is not left for the first file the
     * JVM opens (its modules, a jar) to take: import - must not read that as
     * its document, and what the browser prints must fail to be written, as
     * on a closed stream, rather than go into a file.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("launchers")
    void aClosedStandardStreamStaysClosed(String which) throws Exception {
        Path launcher = launcher(which);
        Path root = Files.createDirectories(work.resolve("closed-" + which.replace(' ', '-')));
        String[][] cases = {
            // closing, arguments, status, standard error
            // reading fails as on a closed descriptor (EBADF)
            {"<&-", "import -", "1", "ledra-browser: cannot read -: Bad file descriptor\n"},
            {">&-", "--version", "1", "ledra-browser: cannot write to standard output\n"},
            {"<&- >&-", "--help", "1", "ledra-browser: cannot write to standard output\n"},
        };
        for (String[] c : cases) {
            List<String> command = new ArrayList<>(List.of("sh", "-c", "exec \"$@\" " + c[0], "sh",
                    launcher.toString(), "--root", root.toString()));
            command.addAll(List.of(c[1].split(" ")));
            Result r = run(command, Map.of());
            assertEquals(Integer.parseInt(c[2]), r.exit, c[0] + " " + c[1] + ": " + r);
            assertTrue(r.err.matches(c[3]), c[0] + " " + c[1] + ": " + r);
        }
        assertEquals(List.of(), browser(root, "list").lines(), "the closed import changed the registry");
    }

    /** Whether process pid has a handler of its own for SIGQUIT (signal 3). */
    private static boolean catchesQuit(long pid) throws IOException {
        for (String line : Files.readAllLines(Path.of("/proc/" + pid + "/status"))) {
            if (line.startsWith("SigCgt:")) {
                return (Long.parseUnsignedLong(line.substring(7).trim(), 16) & (1L << 2)) != 0;
            }
        }
        return false;
    }

    /** text without the JVM's note about the options in JDK_JAVA_OPTIONS. */
    private static String withoutJvmNote(String text) {
        return text.replaceAll("(?m)^NOTE: Picked up JDK_JAVA_OPTIONS:.*\r?\n", "");
    }

    /** A word for sh -c. */
    private static String quoted(Object word) {
        return "'" + word.toString().replace("'", "'\\''") + "'";
    }

    /**
     * Progress is for a person watching standard error: the launcher turns it
     * on when standard error is a terminal (a pty of script(1) here), whatever
     * standard input and output are, and off when it is redirected.
     */
    @ParameterizedTest(name = "{0}")
    @MethodSource("launchers")
    void progressGoesToStandardErrorOnlyOnATerminal(String which) throws Exception {
        Path launcher = launcher(which);
        Path script = Path.of("/usr/bin/script");
        org.junit.jupiter.api.Assumptions.assumeTrue(Files.isExecutable(script),
                "needs script(1) from util-linux for a terminal");
        String tag = which.replace(' ', '-');
        Path document = work.resolve("progress-" + tag + ".json");
        Path errors = work.resolve("progress-" + tag + ".err");
        String export = quoted(launcher) + " --root " + quoted(kept) + " export";

        Result redirected = run(List.of(script.toString(), "-qec",
                export + " -o " + quoted(document) + " 2>" + quoted(errors), "/dev/null"), Map.of());
        assertEquals(0, redirected.exit, redirected.toString());
        assertEquals("", withoutJvmNote(Files.readString(errors)), "progress in a file");
        assertFalse(redirected.out.contains("exported"), redirected.toString());
        assertTrue(Files.readString(document).contains(RUNTIME), "the export itself");

        Result piped = run(List.of(script.toString(), "-qec", export + " | cat >" + quoted(document), "/dev/null"),
                Map.of());
        assertEquals(0, piped.exit, piped.toString());
        assertTrue(piped.out.contains("\rexported 8/8\r\n"), "progress on the terminal\n" + piped);
        assertTrue(Files.readString(document).contains(RUNTIME), "the export itself");
    }
}
