package com.tarsk.mirel.ledra.browser;

import com.tarsk.mirel.ledra.RegistryComponent;

import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.Callable;
import java.util.function.Predicate;

import picocli.CommandLine.Command;
import picocli.CommandLine.Mixin;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Option;
import picocli.CommandLine.Parameters;
import picocli.CommandLine.Spec;

@Command(name = "list", mixinStandardHelpOptions = true,
        description = "Lists registered components in registration order, one line each; "
                + "with patterns or filters, only those that match (exit status 3 when none does).")
final class ListCommand implements Callable<Integer> {

    enum Type { product, feature, element, component }

    @Mixin
    CommonOptions options;

    @Spec
    CommandSpec self;

    @Parameters(paramLabel = "PATTERN", arity = "0..*",
            description = "shell-style patterns on the id ('com.example.*'); * and ? are wildcards")
    List<String> patterns = new ArrayList<>();

    @Option(names = "--type", paramLabel = "TYPE",
            description = "only components of this type: ${COMPLETION-CANDIDATES}")
    Type type;

    @Option(names = "--vendor", paramLabel = "VENDOR", description = "only components of this vendor")
    String vendor;

    @Override
    public Integer call() {
        Formatter formatter = options.formatter(self.commandLine().getOut());
        List<RegistryComponent> all = options.open().all();
        List<Predicate<String>> globs = new ArrayList<>();
        for (String p : patterns) {
            globs.add(Lookup.glob(p));
        }
        boolean filtered = !globs.isEmpty() || type != null || vendor != null;
        List<RegistryComponent> chosen = new ArrayList<>();
        for (RegistryComponent c : all) {
            if (matches(c, globs)) {
                chosen.add(c);
            }
        }
        if (chosen.isEmpty() && filtered) {
            throw BrowserException.noMatch("no registered component matches");
        }
        formatter.list(chosen);
        if (all.isEmpty()) {
            self.commandLine().getErr().println("ledra-browser: no components are registered");
        }
        return LedraBrowser.EXIT_OK;
    }

    private boolean matches(RegistryComponent c, List<Predicate<String>> globs) {
        if (type != null && !Fields.type(c).equals(type.name())) {
            return false;
        }
        if (vendor != null && !vendor.equals(c.getVendor())) {
            return false;
        }
        if (globs.isEmpty()) {
            return true;
        }
        String id = c.getID() == null ? "" : c.getID();
        for (Predicate<String> g : globs) {
            if (g.test(id)) {
                return true;
            }
        }
        return false;
    }
}
