package com.tarsk.mirel.ledra.browser;

import java.util.concurrent.Callable;

import picocli.CommandLine.Command;
import picocli.CommandLine.Mixin;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Spec;

@Command(name = "show", mixinStandardHelpOptions = true,
        description = "Shows all fields, links, versions and data of a component "
                + "(of each of its instances when INSTANCE is left out).")
final class ShowCommand implements Callable<Integer> {

    @Mixin
    CommonOptions options;

    @Mixin
    Target target;

    @Spec
    CommandSpec self;

    @Override
    public Integer call() {
        Formatter formatter = options.formatter(self.commandLine().getOut());
        int instance = target.instance();
        Lookup lookup = new Lookup(options.open().all());
        formatter.details(lookup.instances(target.id, instance));
        return LedraBrowser.EXIT_OK;
    }
}
