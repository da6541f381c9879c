package com.tarsk.mirel.ledra.browser;

import com.tarsk.mirel.ledra.RegistryComponent;
import com.tarsk.mirel.ledra.RegistryInstance;

import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.function.Predicate;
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
    static Predicate<String> glob(String pattern) {
        int[] p = pattern.codePoints().toArray();
        return id -> matches(p, id.codePoints().toArray());
    }

    /**
     * Whether the pattern matches all of text. On a mismatch only the last
     * star takes one more character: what the earlier ones took stays, as
     * any match could keep it, so the time is at most the product of the two
     * lengths (a regular expression of ".*" runs tries every split between
     * the stars, and a few dozen of them take hours on a short id).
     */
    private static boolean matches(int[] p, int[] text) {
        int i = 0;
        int j = 0;
        int star = -1;
        int taken = 0;
        while (j < text.length) {
            if (i < p.length && p[i] == '*') {
                star = i++;
                taken = j;
            } else if (i < p.length && (p[i] == '?' || p[i] == text[j])) {
                i++;
                j++;
            } else if (star >= 0) {
                i = star + 1;
                j = ++taken;
            } else {
                return false;
            }
        }
        while (i < p.length && p[i] == '*') {
            i++;
        }
        return i == p.length;
    }
}
