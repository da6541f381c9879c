package com.tarsk.mirel.ledra.browser;

import java.io.IOException;
import java.io.PrintWriter;
import java.io.Writer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.ArrayList;
import java.util.IllegalFormatException;
import java.util.List;
import java.util.Locale;
import java.util.Map;

import picocli.CommandLine;
import picocli.CommandLine.Model.ArgSpec;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Model.OptionSpec;
import picocli.CommandLine.Model.PositionalParamSpec;
import picocli.CommandLine.Model.UsageMessageSpec;

/**
 * Writes the man page (troff, man(7) macros) from the command line's own
 * model, so that the page says what the code parses. The build runs it;
 * the top command's footer holds the examples.
 */
public final class ManPage {

    private final PrintWriter out;

    private ManPage(PrintWriter out) {
        this.out = out;
    }

    /** Usage: ManPage OUTPUT; the page appears whole or not at all. */
    public static void main(String[] args) throws IOException {
        if (args.length != 1) {
            System.err.println("usage: ManPage OUTPUT");
            System.exit(2);
        }
        Path target = Path.of(args[0]).toAbsolutePath();
        Path temporary = Files.createTempFile(target.getParent(), target.getFileName().toString(), ".tmp");
        try {
            try (Writer w = Files.newBufferedWriter(temporary, StandardCharsets.UTF_8)) {
                write(LedraBrowser.commandLine(), w);
            }
            // A temporary file is private; a man page is for everyone to read.
            Files.setPosixFilePermissions(temporary, PosixFilePermissions.fromString("rw-r--r--"));
            Files.move(temporary, target, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
        } finally {
            Files.deleteIfExists(temporary);
        }
    }

    /** The page of the command line cl. */
    static void write(CommandLine cl, Writer to) throws IOException {
        PrintWriter out = new PrintWriter(to);
        new ManPage(out).page(cl.getCommandSpec());
        out.flush();
        if (out.checkError()) {
            throw new IOException("cannot write the man page");
        }
    }

    private void page(CommandSpec top) {
        String name = top.name();
        UsageMessageSpec usage = top.usageMessage();
        out.println(".\\\" Generated from the command line's definitions by " + ManPage.class.getSimpleName()
                + "; do not edit.");
        // The title as man(1) and its header line show it, a hyphen and all.
        out.println(".TH " + name.toUpperCase(Locale.ROOT).replaceAll("[^A-Z0-9_-]", "") + " 1 \"\" "
                + quoted(String.join(" ", version(top))) + " \"User Commands\"");

        out.println(".SH NAME");
        out.println(text(name + " - " + String.join(" ", usage.header())));

        out.println(".SH SYNOPSIS");
        synopsis(top);
        out.println(".SH DESCRIPTION");
        paragraphs(usage.description());
        out.println(".SH OPTIONS");
        options(top);

        out.println(".SH COMMANDS");
        for (CommandLine sub : top.subcommands().values()) {
            command(sub.getCommandSpec());
        }

        out.println(".SH EXIT STATUS");
        for (Map.Entry<String, String> e : usage.exitCodeList().entrySet()) {
            out.println(".TP");
            out.println(".B " + text(e.getKey().trim()));
            out.println(text(sentence(formatted(e.getValue()))));
        }

        out.println(".SH ENVIRONMENT");
        out.println(".TP");
        out.println(".B JAVA");
        out.println(text("The Java launcher the installed " + name + " runs (default: java, from PATH)."));

        out.println(".SH FILES");
        out.println(".TP");
        out.println("\\fIROOT\\fR" + text("/" + RegistryFile.DATABASE));
        out.println(text("The registry database, with its -wal and -shm files beside it."));

        if (usage.footer().length > 0) {
            out.println(".SH EXAMPLES");
            out.println(".nf");
            out.println(".RS 4");
            for (String line : usage.footer()) {
                out.println(text(formatted(line).strip()));
            }
            out.println(".RE");
            out.println(".fi");
        }
    }

    /** A subcommand: its synopsis, what it does, and its options and parameters. */
    private void command(CommandSpec command) {
        out.println(".SS " + quoted(command.name()));
        synopsis(command);
        paragraphs(command.usageMessage().description());
        options(command);
        if (command.usageMessage().footer().length > 0) {
            paragraphs(command.usageMessage().footer());
        }
    }

    /** picocli's own synopsis, with the command in bold. */
    private void synopsis(CommandSpec command) {
        CommandLine.Help help = new CommandLine.Help(command,
                CommandLine.Help.defaultColorScheme(CommandLine.Help.Ansi.OFF));
        String synopsis = help.synopsis(0).replaceAll("\\s+", " ").strip();
        String qualified = command.qualifiedName();
        out.println(".PP");
        if (synopsis.startsWith(qualified)) {
            out.println(".B " + text(qualified));
            synopsis = synopsis.substring(qualified.length()).strip();
        }
        if (!synopsis.isEmpty()) {
            out.println(text(synopsis));
        }
    }

    /** Every option, then every positional parameter, each as a tagged paragraph. */
    private void options(CommandSpec command) {
        List<ArgSpec> args = new ArrayList<>();
        for (OptionSpec o : command.options()) {
            if (!o.hidden()) {
                args.add(o);
            }
        }
        for (PositionalParamSpec p : command.positionalParameters()) {
            if (!p.hidden()) {
                args.add(p);
            }
        }
        for (ArgSpec a : args) {
            out.println(".TP");
            out.println(tag(a));
            List<String> lines = new ArrayList<>();
            for (String d : a.description()) {
                lines.add(formatted(described(a, d)));
            }
            out.println(text(sentence(String.join(" ", lines))));
        }
    }

    /** "-n, --dry-run" in bold, "=LABEL" in italics; a positional parameter's label in italics. */
    private static String tag(ArgSpec a) {
        if (a instanceof PositionalParamSpec) {
            return "\\fI" + text(a.paramLabel()) + "\\fR" + (a.arity().max() > 1 ? "..." : "");
        }
        OptionSpec o = (OptionSpec) a;
        List<String> names = new ArrayList<>();
        for (String n : o.names()) {
            names.add("\\fB" + text(n) + "\\fR");
        }
        String tag = String.join(", ", names);
        if (o.arity().max() > 0 && !o.typeInfo().isBoolean()) {
            tag += "=\\fI" + text(o.paramLabel()) + "\\fR";
        }
        return tag;
    }

    /** The variables picocli's help fills in a description. */
    private static String described(ArgSpec a, String d) {
        String result = d;
        if (result.contains("${COMPLETION-CANDIDATES}")) {
            List<String> candidates = new ArrayList<>();
            if (a.completionCandidates() != null) {
                a.completionCandidates().forEach(candidates::add);
            }
            result = result.replace("${COMPLETION-CANDIDATES}", String.join(", ", candidates));
        }
        if (result.contains("${DEFAULT-VALUE}")) {
            result = result.replace("${DEFAULT-VALUE}", String.valueOf(a.defaultValueString()));
        }
        return result;
    }

    private void paragraphs(String[] lines) {
        for (String line : lines) {
            String p = formatted(line).strip();
            if (!p.isEmpty()) {
                out.println(".PP");
                out.println(text(p));
            }
        }
    }

    private static String[] version(CommandSpec top) {
        try {
            return top.versionProvider() != null ? top.versionProvider().getVersion() : top.version();
        } catch (Exception e) {
            throw new IllegalStateException("the version provider failed", e);
        }
    }

    /** A usage-message string as picocli prints it: %n a line end, %% a percent sign. */
    private static String formatted(String s) {
        try {
            return String.format(Locale.ROOT, s);
        } catch (IllegalFormatException e) {
            return s;  // picocli prints such a string as it is, too
        }
    }

    /** A description fragment as a sentence: a capital first, a full stop last. */
    private static String sentence(String s) {
        String t = s.strip();
        if (t.isEmpty()) {
            return t;
        }
        t = t.substring(0, 1).toUpperCase(Locale.ROOT) + t.substring(1);
        return t.endsWith(".") || t.endsWith(".)") ? t : t + ".";
    }

    /** A macro argument in double quotes (a quote in it is written as troff's own). */
    private static String quoted(String s) {
        return "\"" + text(s).replace("\"", "\\(dq") + "\"";
    }

    /**
     * Running text for troff: backslashes and hyphens escaped, line breaks
     * folded to spaces, a leading control character defused, and anything
     * outside ASCII written as a named code point.
     */
    static String text(String s) {
        StringBuilder b = new StringBuilder(s.length() + 16);
        String folded = s.replaceAll("\\s*\\R\\s*", " ");
        for (int i = 0; i < folded.length(); ) {
            int c = folded.codePointAt(i);
            i += Character.charCount(c);
            if (c == '\\') {
                b.append("\\e");
            } else if (c == '-') {
                b.append("\\-");
            } else if (c < 0x20 || c == 0x7f) {
                b.append(' ');
            } else if (c > 0x7e) {
                b.append(String.format(Locale.ROOT, "\\[u%04X]", c));
            } else {
                b.append((char) c);
            }
        }
        if (b.length() > 0 && (b.charAt(0) == '.' || b.charAt(0) == '\'')) {
            b.insert(0, "\\&");
        }
        return b.toString();
    }
}
