package com.tarsk.mirel.ledra.browser;

import java.util.List;
import java.util.concurrent.Callable;

import picocli.CommandLine.Command;
import picocli.CommandLine.Mixin;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Spec;

@Command(name = "tree", mixinStandardHelpOptions = true,
        description = "Draws the components nested under their parents; every registered component "
                + "appears once, and a link back to a component already drawn above is marked "
                + "\"(loop: already above)\".")
final class TreeCommand implements Callable<Integer> {

    @Mixin
    CommonOptions options;

    @Spec
    CommandSpec self;

    @Override
    public Integer call() {
        Formatter formatter = options.formatter(self.commandLine().getOut());
        Lookup lookup = new Lookup(options.open().all());
        List<TreeWalk.Node> nodes = TreeWalk.walk(lookup);
        formatter.tree(nodes);
        if (lookup.all.isEmpty()) {
            self.commandLine().getErr().println("ledra-browser: no components are registered");
        }
        return LedraBrowser.EXIT_OK;
    }
}
