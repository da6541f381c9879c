package com.tarsk.mirel.ledra.browser;

import com.tarsk.mirel.ledra.RegistryComponent;
import com.tarsk.mirel.ledra.RegistryInstance;

import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.regex.Pattern;
import java.util.stream.Collectors;

/** The registry's components read once, with the lookups the commands share. */
final class Lookup {

    final List<RegistryComponent> all;
    private final Map<String, RegistryComponent> byRef = new HashMap<>();

    Lookup(List<RegistryComponent> all) {
        this.all = all;
        for (RegistryComponent c : all) {
            byRef.put(Fields.ref(c), c);
        }
    }

    /** The registered component a link points at, or null. */
    RegistryComponent resolve(RegistryInstance r) {
        return r == null ? null : byRef.get(Fields.ref(r));
    }

    List<RegistryComponent> resolveAll(List<RegistryInstance> refs) {
        List<RegistryComponent> result = new ArrayList<>();
        for (RegistryInstance r : Fields.orEmpty(refs)) {
            RegistryComponent c = resolve(r);
            if (c != null) {
                result.add(c);
            }
        }
        return result;
    }

    /** The instances of id, or only the given one when instance is not 0; exit 3 for none. */
    List<RegistryComponent> instances(String id, int instance) {
        List<RegistryComponent> matches = new ArrayList<>();
        for (RegistryComponent c : all) {
            if (id.equals(c.getID())) {
                matches.add(c);
            }
        }
        if (matches.isEmpty()) {
            throw BrowserException.noMatch("no component " + id + " is registered");
        }
        if (instance == 0) {
            return matches;
        }
        for (RegistryComponent c : matches) {
            if (c.getInstanceNumber() == instance) {
                return List.of(c);
            }
        }
        throw BrowserException.noMatch(id + " has no instance " + instance
                + " (registered: " + instanceNumbers(matches) + ")");
    }

    static String instanceNumbers(List<RegistryComponent> components) {
        return components.stream().map(c -> String.valueOf(c.getInstanceNumber()))
                .collect(Collectors.joining(", "));
    }

    /** A shell-style pattern on ids: * any run of characters, ? any one character. */
    static Pattern glob(String pattern) {
        StringBuilder regex = new StringBuilder();
        StringBuilder literal = new StringBuilder();
        for (int i = 0; i < pattern.length(); i++) {
            char ch = pattern.charAt(i);
            if (ch == '*' || ch == '?') {
                if (literal.length() > 0) {
                    regex.append(Pattern.quote(literal.toString()));
                    literal.setLength(0);
                }
                regex.append(ch == '*' ? ".*" : ".");
            } else {
                literal.append(ch);
            }
        }
        if (literal.length() > 0) {
            regex.append(Pattern.quote(literal.toString()));
        }
        return Pattern.compile(regex.toString(), Pattern.DOTALL);
    }
}
