package com.tarsk.mirel.ledra.browser;

import com.google.gson.stream.JsonWriter;
import com.tarsk.mirel.ledra.RegistryComponent;

import java.io.IOException;
import java.io.Writer;
import java.nio.file.Path;
import java.util.List;
import java.util.concurrent.Callable;

import picocli.CommandLine.Command;
import picocli.CommandLine.Mixin;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Option;
import picocli.CommandLine.Spec;

@Command(name = "export", mixinStandardHelpOptions = true,
        description = "Writes the whole registry as one JSON document that 'import' reads back "
                + "(the default), or as a CycloneDX 1.6 bill of materials.")
final class ExportCommand implements Callable<Integer> {

    /** Marks an export document; import checks it. */
    static final String FORMAT = "ledra-registry";
    static final int FORMAT_VERSION = 1;

    enum ExportFormat { json, cyclonedx }

    @Mixin
    RootOption root;

    @Option(names = {"-o", "--output"}, paramLabel = "FILE",
            description = "write to FILE (it appears whole or not at all) instead of standard output;"
                    + " - is standard output, ./- a file of that name")
    String output;

    @Option(names = "--format", paramLabel = "FORMAT", defaultValue = "json",
            description = "the format of the document: json (the default) or cyclonedx")
    ExportFormat format;

    @Spec
    CommandSpec self;

    @Override
    public Integer call() {
        // "-" for standard output, as import reads "-" from standard input.
        Path file = output == null || output.equals("-") ? null : OutputFile.path(output);
        List<RegistryComponent> all = root.open().all();
        OutputFile.write(file, self.commandLine().getOut(), out -> {
            if (format == ExportFormat.cyclonedx) {
                new CycloneDx(all).write(out);
            } else {
                write(all, out);
            }
        });
        return LedraBrowser.EXIT_OK;
    }

    static void write(List<RegistryComponent> all, Writer out) throws IOException {
        Progress progress = new Progress("exported", all.size());
        JsonWriter w = Json.writer(out);
        w.beginObject();
        w.name("format").value(FORMAT);
        w.name("formatVersion").value(FORMAT_VERSION);
        w.name("components").beginArray();
        int done = 0;
        for (RegistryComponent c : all) {
            Json.GSON.toJson(ComponentJson.of(c), w);
            progress.step(++done);
        }
        w.endArray();
        w.endObject();
        w.flush();
        out.write('\n');
        out.flush();
    }
}
