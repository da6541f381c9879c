package com.tarsk.mirel.ledra.browser;

import com.tarsk.mirel.ledra.RegistryComponent;

import java.util.concurrent.Callable;

import picocli.CommandLine.Command;
import picocli.CommandLine.Mixin;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Spec;

@Command(name = "requires", mixinStandardHelpOptions = true,
        description = "Lists the components that ID requires. Exit status 3 when there are none.")
final class RequiresCommand implements Callable<Integer> {

    @Mixin
    CommonOptions options;

    @Mixin
    Target target;

    @Spec
    CommandSpec self;

    @Override
    public Integer call() {
        return LinkQuery.run(options, target, self.commandLine().getOut(), "requires nothing registered",
                RegistryComponent::getRequiredComponents);
    }
}
