package com.tarsk.mirel.ledra.browser;

import com.tarsk.mirel.ledra.RegistryComponent;
import com.tarsk.mirel.ledra.RegistryInstance;

import java.io.PrintWriter;
import java.util.ArrayList;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Set;
import java.util.function.Function;

/** What requires, whatrequires and children share: follow one kind of link from a component. */
final class LinkQuery {

    private LinkQuery() {
    }

    static int run(CommonOptions options, Target target, PrintWriter out, String what,
            Function<RegistryComponent, List<RegistryInstance>> links) {
        Formatter formatter = options.formatter(out);
        int instance = target.instance();
        Lookup lookup = new Lookup(options.open().all());
        Set<RegistryComponent> found = new LinkedHashSet<>();
        for (RegistryComponent c : lookup.instances(target.id, instance)) {
            found.addAll(lookup.resolveAll(links.apply(c)));
        }
        if (found.isEmpty()) {
            throw BrowserException.noMatch(target.id + (instance == 0 ? "" : "#" + instance) + " " + what);
        }
        formatter.list(new ArrayList<>(found));
        return LedraBrowser.EXIT_OK;
    }
}
