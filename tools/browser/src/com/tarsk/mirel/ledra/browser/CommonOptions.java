package com.tarsk.mirel.ledra.browser;

import java.io.PrintWriter;

import picocli.CommandLine.ArgGroup;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Option;
import picocli.CommandLine.Spec;

/** The options every query shares: the root and the output format. */
final class CommonOptions {

    @Option(names = "--root", paramLabel = "DIR",
            description = "the registry root directory (default: /)")
    String root;

    @Spec(Spec.Target.MIXEE)
    CommandSpec mixee;

    @ArgGroup(exclusive = true)
    Output output;

    static final class Output {
        @Option(names = "--json", description = "print one JSON document (its shape is in README.md, in share/doc/ledra)")
        boolean json;

        @Option(names = "--format", paramLabel = "TEMPLATE",
                description = "print each component through TEMPLATE, with fields as %%{name} "
                        + "and the escapes \\n, \\t and \\\\ (names in README.md, in share/doc/ledra)")
        String template;
    }

    Registry open() {
        return Registry.open(RootOption.given(root, mixee));
    }

    /** The formatter the options ask for, writing to out. */
    Formatter formatter(PrintWriter out) {
        if (output != null && output.json) {
            return new JsonFormatter(out);
        }
        if (output != null && output.template != null) {
            return new TemplateFormatter(out, output.template);
        }
        return new TableFormatter(out);
    }
}
