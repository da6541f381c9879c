package com.tarsk.mirel.ledra.browser;

import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.io.OutputStreamWriter;
import java.io.PrintWriter;
import java.nio.charset.StandardCharsets;

import picocli.CommandLine;
import picocli.CommandLine.Command;
import picocli.CommandLine.Option;

/**
 * ledra-browser: queries and maintenance of the software registry from the
 * command line, in the manner of the query modes of system package tools.
 *
 * <p>Exit status: 0 success, 1 failure, 2 usage, 3 nothing matched, 128+N
 * ended by signal N.
 */
@Command(name = "ledra-browser",
        mixinStandardHelpOptions = true,
        versionProvider = LedraBrowser.Version.class,
        synopsisSubcommandLabel = "COMMAND",
        header = "query and maintain the software registry",
        descriptionHeading = "%n",
        optionListHeading = "%nOptions:%n",
        commandListHeading = "%nCommands:%n",
        description = {
            "Queries and maintains the software registry kept in ROOT/" + RegistryFile.DATABASE
                    + ", in the manner of the query modes of system package tools. Without --root it "
                    + "works on the machine's own registry under /. A root that holds no registry "
                    + "database reads as an empty registry, and no query creates one.",
            "",
            "Queries print an aligned table; --json prints one JSON document instead, and "
                    + "--format TEMPLATE prints each component through TEMPLATE, where %%{name} is a "
                    + "field (id, instance, ref, type, typeCode, version, vendor, uniqueName, displayName, "
                    + "location, uninstaller, parent, children, requires, dependents, compatibleVersions, "
                    + "data; in tree also depth and loop), %%%% a percent sign, and \\n, \\t and \\\\ "
                    + "the usual escapes. Absent values print as \"(none)\".",
            "",
            "In the table, the tree, the lines of verify and the ids that remove's errors name, a control "
                    + "character (U+0000 to U+001F, U+007F) "
                    + "in a value shows as "
                    + "\\n, \\t, \\r or \\xHH and a backslash as \\\\, as ls -b shows a file name, so "
                    + "that every component and finding is one line; --json, --format and export give "
                    + "values as they are. Every error is one line, its control characters escaped so.",
            "",
            "'ledra-browser COMMAND --help' describes each command."},
        footerHeading = "%nExamples:%n",
        footer = {
            "  ledra-browser list 'com.example.*' --type element",
            "  ledra-browser --root /mnt/image show com.example.notepad --json",
            "  ledra-browser list --format '%%{id}\\t%%{version}\\n'",
            "  ledra-browser remove --recursive --dry-run com.example.notepad",
            "  ledra-browser export --format cyclonedx -o bom.json"},
        subcommands = {
            ListCommand.class, ShowCommand.class, RequiresCommand.class,
            WhatRequiresCommand.class, ChildrenCommand.class, OwnerCommand.class,
            TreeCommand.class, RemoveCommand.class, VerifyCommand.class,
            ExportCommand.class, ImportCommand.class,
            CommandLine.HelpCommand.class},
        exitCodeListHeading = "%nExit status:%n",
        exitCodeList = {
            "0:success",
            "1:failure (the registry, a file or a check failed, or a removal was refused)",
            "2:usage error",
            "3:nothing matched",
            "128+N:ended by signal N: 130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP (import and remove first "
                    + "stop between two registry operations, as a failure would: import takes back what it "
                    + "registered, remove lists what it removed)"})
public final class LedraBrowser implements Runnable {

    static final int EXIT_OK = 0;
    static final int EXIT_FAILURE = 1;
    static final int EXIT_USAGE = 2;
    static final int EXIT_NO_MATCH = 3;

    /** The root given before the command; a command's own --root wins over it. */
    @Option(names = "--root", paramLabel = "DIR",
            description = "the registry root directory, before the command")
    String root;

    @picocli.CommandLine.Spec
    CommandLine.Model.CommandSpec self;

    @Override
    public void run() {
        throw new CommandLine.ParameterException(self.commandLine(), "no command given");
    }

    /** The version this build was made as. */
    static final class Version implements CommandLine.IVersionProvider {
        @Override
        public String[] getVersion() {
            return new String[] {"ledra-browser " + BuildInfo.VERSION};
        }
    }

    public static void main(String[] args) {
        // Standard output straight from its descriptor: System.out would swallow a write error
        // before the PrintWriter could see it.
        PrintWriter out = new PrintWriter(new OutputStreamWriter(new FileOutputStream(FileDescriptor.out),
                StandardCharsets.UTF_8));
        PrintWriter err = new PrintWriter(new OutputStreamWriter(System.err, StandardCharsets.UTF_8), true);
        if (!Stopping.install()) {
            return;  // the JVM ends with the signal's status
        }
        ArgumentBytes.record(args);
        int status = run(args, out, err);
        out.flush();
        err.flush();
        Stopping.ended();
        // On a signal the JVM is already ending, and System.exit would wait for ever.
        if (!Stopping.asked()) {
            System.exit(status);
        }
    }

    /** Runs one command line; what it prints goes to out and err. */
    public static int run(String[] args, PrintWriter out, PrintWriter err) {
        CommandLine cl = commandLine();
        cl.setOut(out);
        cl.setErr(err);
        int status;
        try {
            status = cl.execute(args);
        } catch (OutOfMemoryError e) {
            // What the command read is unreachable again once it has unwound: the line can be made.
            err.println("ledra-browser: " + Escaped.message(outOfMemory(e)));
            status = EXIT_FAILURE;
        } catch (Error e) {
            // The runtime failing under the command, most often short of a
            // resource as it sets up a class on first use (too many open
            // files, say): the cause, not a stack trace.
            err.println("ledra-browser: the Java runtime failed: " + Escaped.message(runtimeFailure(e)));
            status = EXIT_FAILURE;
        }
        // PrintWriter keeps a write error to itself: a full disk or a closed pipe must not pass
        // for success.
        if (out.checkError()) {
            err.println("ledra-browser: cannot write to standard output");
            status = EXIT_FAILURE;
        }
        err.flush();
        return status;
    }

    /**
     * What ran out. Only the Java heap's own failures are the heap's size;
     * the bridge's "native heap exhausted" is the process's memory, which a
     * larger Java heap would only take from.
     */
    static String outOfMemory(OutOfMemoryError e) {
        String what = String.valueOf(e.getMessage());
        // "Java heap space" may go on with what the collector was doing.
        boolean heap = what.startsWith("Java heap space") || what.equals("GC overhead limit exceeded");
        return "out of memory: " + what + (heap ? " (what the command reads does not fit in the "
                + Runtime.getRuntime().maxMemory() / (1 << 20) + " MiB this JVM may use)" : "");
    }

    /**
     * What a runtime failure says without the names of classes: the file
     * error under it (often "Too many open files"), else what kind of
     * failure it is.
     */
    static String runtimeFailure(Throwable e) {
        for (Throwable cause = e; cause != null; cause = cause.getCause()) {
            if (cause instanceof java.io.IOException && cause.getMessage() != null) {
                return cause.getMessage();
            }
        }
        if (e instanceof LinkageError) {
            // Their messages are names of classes and methods; the cause is
            // most often a resource the process ran short of (open files).
            return "a class or native library the command needs could not be set up";
        }
        if (e instanceof StackOverflowError) {
            return "its stack overflowed";
        }
        return "an internal error";
    }

    /** The command line with its error handling, also used to write the man page. */
    public static CommandLine commandLine() {
        CommandLine cl = new CommandLine(new LedraBrowser());
        cl.setExitCodeExceptionMapper(e -> e instanceof BrowserException
                ? ((BrowserException) e).status : EXIT_FAILURE);
        cl.setParameterExceptionHandler((e, args) -> {
            PrintWriter err = e.getCommandLine().getErr();
            // picocli starts some of its messages with "Error: ", which the prefix already says.
            String message = String.valueOf(e.getMessage()).replaceFirst("^Error: ", "");
            err.println("ledra-browser: " + Escaped.message(message));
            err.println("Try 'ledra-browser " + subcommandPath(e.getCommandLine()) + "--help'.");
            return EXIT_USAGE;
        });
        cl.setExecutionExceptionHandler((e, line, parsed) -> {
            PrintWriter err = line.getErr();
            if (e instanceof BrowserException) {
                BrowserException b = (BrowserException) e;
                // One line whatever the ids, values and paths it names hold.
                err.println("ledra-browser: " + Escaped.message(b.getMessage()));
                if (b.status == EXIT_USAGE) {
                    err.println("Try 'ledra-browser " + subcommandPath(line) + "--help'.");
                }
                return b.status;
            }
            if (e instanceof ReflectiveOperationException) {
                // The bridge reports a managed class that lacks a member as
                // NoSuchFieldException or NoSuchMethodException.
                err.println("ledra-browser: the registry interface failed: " + Escaped.message(e.toString()));
            } else {
                err.println("ledra-browser: failed: " + Escaped.message(e.toString()));
            }
            return EXIT_FAILURE;
        });
        cl.setCaseInsensitiveEnumValuesAllowed(true);
        // The header is the man page's NAME line; the help starts with its usage line.
        cl.getHelpSectionMap().remove(CommandLine.Model.UsageMessageSpec.SECTION_KEY_HEADER);
        cl.getHelpSectionMap().remove(CommandLine.Model.UsageMessageSpec.SECTION_KEY_HEADER_HEADING);
        return cl;
    }

    private static String subcommandPath(CommandLine line) {
        StringBuilder path = new StringBuilder();
        for (CommandLine c = line; c.getParent() != null; c = c.getParent()) {
            path.insert(0, c.getCommandName() + " ");
        }
        return path.toString();
    }
}
