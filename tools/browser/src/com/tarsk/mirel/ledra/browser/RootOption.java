package com.tarsk.mirel.ledra.browser;

import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Option;
import picocli.CommandLine.Spec;

/** The --root option of the commands that print no components (see CommonOptions for the others). */
final class RootOption {

    @Option(names = "--root", paramLabel = "DIR",
            description = "the registry root directory (default: /)")
    String root;

    /** The command that mixes this in; its parent holds a root given before it. */
    @Spec(Spec.Target.MIXEE)
    CommandSpec mixee;

    /** The root named on the command line, or null for the machine's own registry. */
    String given() {
        return given(root, mixee);
    }

    /** A command's own root, else the one given before the command name. */
    static String given(String root, CommandSpec command) {
        if (root != null) {
            return root;
        }
        CommandSpec parent = command == null ? null : command.parent();
        if (parent != null && parent.userObject() instanceof LedraBrowser) {
            return ((LedraBrowser) parent.userObject()).root;
        }
        return null;
    }

    /** Opens the registry under the root named on the command line. */
    Registry open() {
        return Registry.open(given());
    }
}
