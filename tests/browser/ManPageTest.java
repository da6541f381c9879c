package com.tarsk.mirel.ledra.browser;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertTrue;
import static org.junit.jupiter.api.Assumptions.assumeTrue;

import java.io.IOException;
import java.io.StringWriter;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

import picocli.CommandLine;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Model.OptionSpec;
import picocli.CommandLine.Model.PositionalParamSpec;

/**
 * The man page the build wrote: it covers the whole command line as
 * picocli parses it, and groff formats it without a warning, whatever
 * characters a description holds.
 */
class ManPageTest {

    @TempDir
    Path work;

    private static String page() throws IOException {
        String path = System.getProperty("ledra.test.manpage");
        assertTrue(path != null && Files.isRegularFile(Path.of(path)), "no man page at " + path);
        return Files.readString(Path.of(path), StandardCharsets.UTF_8);
    }

    /** The page's text under each .SH and .SS heading, by heading. */
    private static Map<String, String> sections(String page) {
        Map<String, String> sections = new LinkedHashMap<>();
        String heading = "";
        StringBuilder body = new StringBuilder();
        for (String line : page.split("\n")) {
            if (line.startsWith(".SH ") || line.startsWith(".SS ")) {
                sections.put(heading, body.toString());
                heading = line.substring(4).replace("\"", "");
                body.setLength(0);
            } else {
                body.append(line).append('\n');
            }
        }
        sections.put(heading, body.toString());
        return sections;
    }

    private static String roff(String name) {
        return name.replace("-", "\\-");
    }

    /** Every option and positional parameter of command, as the page tags them. */
    private static List<String> tagsOf(CommandSpec command) {
        List<String> tags = new ArrayList<>();
        for (OptionSpec o : command.options()) {
            for (String n : o.names()) {
                tags.add("\\fB" + roff(n) + "\\fR");
            }
            if (o.arity().max() > 0 && !o.typeInfo().isBoolean()) {
                tags.add("=\\fI" + o.paramLabel() + "\\fR");
            }
        }
        for (PositionalParamSpec p : command.positionalParameters()) {
            tags.add("\\fI" + p.paramLabel() + "\\fR");
        }
        return tags;
    }

    @Test
    void thePageNamesEveryCommandOptionParameterAndExitStatus() throws IOException {
        CommandSpec top = LedraBrowser.commandLine().getCommandSpec();
        Map<String, String> sections = sections(page());
        assertTrue(sections.get("").contains(".TH LEDRA-BROWSER 1 \"\" \"ledra\\-browser "
                + roff(System.getProperty("ledra.test.version")) + "\""), sections.get(""));
        for (String heading : List.of("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "COMMANDS", "EXIT STATUS",
                "ENVIRONMENT", "FILES", "EXAMPLES")) {
            assertTrue(sections.containsKey(heading), "no section " + heading + " in " + sections.keySet());
        }
        for (String tag : tagsOf(top)) {
            assertTrue(sections.get("OPTIONS").contains(tag), tag + " missing from OPTIONS");
        }
        assertTrue(top.subcommands().size() >= 12, top.subcommands().keySet().toString());
        for (Map.Entry<String, CommandLine> sub : top.subcommands().entrySet()) {
            String section = sections.get(sub.getKey());
            assertTrue(section != null, "no subsection for " + sub.getKey() + " in " + sections.keySet());
            assertTrue(section.contains(".B ledra\\-browser " + sub.getKey() + "\n"), sub.getKey() + ": synopsis");
            for (String tag : tagsOf(sub.getValue().getCommandSpec())) {
                assertTrue(section.contains(tag), sub.getKey() + ": " + tag + " missing\n" + section);
            }
        }
        for (String code : top.usageMessage().exitCodeList().keySet()) {
            assertTrue(sections.get("EXIT STATUS").contains(".B " + code.trim() + "\n"), "exit status " + code);
        }
        assertTrue(sections.get("FILES").contains("\\fIROOT\\fR/var/lib/vesk/registry.db"), sections.get("FILES"));
        assertTrue(sections.get("EXAMPLES").contains("ledra\\-browser list \\-\\-format '%{id}\\et%{version}\\en'"),
                sections.get("EXAMPLES"));
    }

    /** EXIT STATUS lists every status the browser ends with, a caught signal's included. */
    @Test
    void exitStatusCoversSignals() throws IOException {
        String section = sections(page()).get("EXIT STATUS");
        List<String> codes = new ArrayList<>();
        for (String line : section.split("\n")) {
            if (line.startsWith(".B ")) {
                codes.add(line.substring(3));
            }
        }
        assertEquals(List.of("0", "1", "2", "3", "128+N"), codes, section);
        assertTrue(section.contains("143 for SIGTERM"), section);
    }

    /** Each command's INSTANCE reads as that command treats it. */
    @Test
    void instanceIsDescribedAsEachCommandTakesIt() throws IOException {
        Map<String, String> sections = sections(page());
        assertTrue(sections.get("remove").contains("\\fIINSTANCE\\fR\nThe instance; needed when ID has several.\n"),
                sections.get("remove"));
        assertFalse(sections.get("remove").contains("every instance"), sections.get("remove"));
        assertTrue(sections.get("show").contains("\\fIINSTANCE\\fR\nOne instance of it (default: every instance).\n"),
                sections.get("show"));
    }

    @Test
    void groffFormatsTheBuiltPageWithoutWarnings() throws Exception {
        Path page = Path.of(System.getProperty("ledra.test.manpage"));
        String text = groff(page);
        for (String expected : List.of("ledra-browser - query and maintain the software registry",
                "remove [-hnrV] [--force]", "-n, --dry-run", "ROOT/var/lib/vesk/registry.db",
                "ledra-browser list --format '%{id}\\t%{version}\\n'")) {
            assertTrue(text.contains(expected), expected + " missing from\n" + text);
        }
    }

    /** A command whose texts hold what troff would otherwise take as its own. */
    @CommandLine.Command(name = "odd-tool", header = "a - b", version = "odd-tool 1.0-rc\\1",
            description = {".starts like a request", "'starts like one too", "back\\slash and \\fB not bold",
                "x\\-y", "\"quoted\" \u00fcber \uD83D\uDE00"},
            exitCodeList = {"0:all is well", "4:a \\n that is not a line end"},
            footer = {"  odd-tool --option='.x' \\"})
    static final class Odd {
        @CommandLine.Option(names = {"-o", "--option"}, paramLabel = "V-AL", description = ".leading dot")
        String option;

        @CommandLine.Parameters(paramLabel = "\\ARG", arity = "0..*", description = "'leading quote")
        List<String> args;
    }

    @Test
    void textThatLooksLikeTroffIsPrintedAsItIs() throws Exception {
        Path page = work.resolve("odd-tool.1");
        try (var w = Files.newBufferedWriter(page, StandardCharsets.UTF_8)) {
            ManPage.write(new CommandLine(new Odd()), w);
        }
        for (String line : Files.readAllLines(page, StandardCharsets.UTF_8)) {
            // A text line never starts with a control character; requests are the generator's own.
            if (line.startsWith(".") || line.startsWith("'")) {
                assertTrue(line.matches("\\.(\\\\\"|TH|SH|SS|PP|TP|B|nf|fi|RS|RE)( .*)?"), line);
            }
        }
        String text = groff(page).replaceAll("\\s+", " ");
        for (String expected : List.of("odd-tool - a - b", ".starts like a request", "'starts like one too",
                "back\\slash and \\fB not bold", "x\\-y", "\"quoted\" \u00fcber \uD83D\uDE00",
                "-o, --option=V-AL .leading dot", "\\ARG... 'leading quote", "4 A \\n that is not a line end",
                "odd-tool --option='.x' \\", "odd-tool 1.0-rc\\1")) {
            assertTrue(text.contains(expected), expected + " missing from\n" + text);
        }
    }

    /** The page as groff formats it in plain UTF-8; groff's warnings fail the test. */
    private static String groff(Path page) throws Exception {
        assumeTrue(Files.isExecutable(Path.of("/usr/bin/groff")), "groff is not installed: the page is not formatted");
        Path err = Files.createTempFile("groff", ".err");
        try {
            ProcessBuilder groff = new ProcessBuilder("groff", "-man", "-Tutf8", "-ww", "-P-cbou",
                    "-rLL=200n", page.toString()).redirectError(err.toFile());
            // groff is not under test: the sanitizer build's runtime, preloaded
            // into this JVM, must not reach it and report groff's own leaks.
            groff.environment().remove("LD_PRELOAD");
            Process p = groff.start();
            p.getOutputStream().close();
            String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
            assertTrue(p.waitFor(60, TimeUnit.SECONDS), "groff did not finish");
            assertEquals("", Files.readString(err), "groff warned about " + page);
            assertEquals(0, p.exitValue(), out);
            return out;
        } finally {
            Files.delete(err);
        }
    }
}
