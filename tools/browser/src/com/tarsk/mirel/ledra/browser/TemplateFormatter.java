package com.tarsk.mirel.ledra.browser;

import com.tarsk.mirel.ledra.KeyValuePair;
import com.tarsk.mirel.ledra.RegistryComponent;

import java.io.PrintWriter;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.function.Function;
import java.util.stream.Collectors;

/**
 * --format TEMPLATE: each component printed through a query-format string.
 * %{name} is a field, %% a percent sign, \n, \t and \\ the usual escapes;
 * nothing else is added, so a template ends its own lines. Absent values
 * print as "(none)", lists as their items joined by ", ".
 */
final class TemplateFormatter implements Formatter {

    static final String NONE = "(none)";

    /** A component and, for tree, where it stands. */
    private static final class Item {
        final RegistryComponent c;
        final TreeWalk.Node node;

        Item(RegistryComponent c, TreeWalk.Node node) {
            this.c = c;
            this.node = node;
        }
    }

    private static final Map<String, Function<Item, String>> FIELDS = Map.ofEntries(
            Map.entry("id", i -> i.c.getID()),
            Map.entry("instance", i -> String.valueOf(i.c.getInstanceNumber())),
            Map.entry("ref", i -> Fields.ref(i.c)),
            Map.entry("type", i -> Fields.type(i.c)),
            Map.entry("typeCode", i -> String.valueOf(i.c.getComponentType())),
            Map.entry("version", i -> i.c.getVersion()),
            Map.entry("vendor", i -> i.c.getVendor()),
            Map.entry("uniqueName", i -> i.c.getUniqueName()),
            Map.entry("displayName", i -> i.c.getDisplayName()),
            Map.entry("location", i -> i.c.getLocation()),
            Map.entry("uninstaller", i -> i.c.getUninstaller()),
            Map.entry("parent", i -> i.c.getParent() == null ? null : Fields.link(i.c.getParent())),
            Map.entry("children", i -> joined(Fields.links(i.c.getChildren()))),
            Map.entry("requires", i -> joined(Fields.links(i.c.getRequiredComponents()))),
            Map.entry("dependents", i -> joined(Fields.links(i.c.getDependentComponents()))),
            Map.entry("compatibleVersions", i -> joined(Fields.orEmpty(i.c.getBackwardCompatableVersions()))),
            Map.entry("data", i -> joined(data(i.c))),
            Map.entry("depth", i -> i.node == null ? null : String.valueOf(i.node.depth)),
            Map.entry("loop", i -> i.node == null ? null : String.valueOf(i.node.loop)));

    private final PrintWriter out;
    /** Literal text as String, fields as their functions, in template order. */
    private final List<Object> parts = new ArrayList<>();

    TemplateFormatter(PrintWriter out, String template) {
        this.out = out;
        parse(template);
    }

    static String names() {
        return FIELDS.keySet().stream().sorted().collect(Collectors.joining(", "));
    }

    private void parse(String t) {
        StringBuilder literal = new StringBuilder();
        for (int i = 0; i < t.length(); i++) {
            char ch = t.charAt(i);
            if (ch == '\\' && i + 1 == t.length()) {
                throw BrowserException.usage("--format: a lone '\\' at position " + (i + 1)
                        + " (write \\\\ for a backslash)");
            } else if (ch == '\\') {
                char next = t.charAt(++i);
                switch (next) {
                    case 'n': literal.append('\n'); break;
                    case 't': literal.append('\t'); break;
                    case '\\': literal.append('\\'); break;
                    default: throw BrowserException.usage("--format: unknown escape '\\" + next
                            + "' at position " + i + " (known: \\n, \\t, \\\\)");
                }
            } else if (ch == '%' && i + 1 < t.length() && t.charAt(i + 1) == '%') {
                literal.append('%');
                i++;
            } else if (ch == '%' && i + 1 < t.length() && t.charAt(i + 1) == '{') {
                int end = t.indexOf('}', i + 2);
                if (end < 0) {
                    throw BrowserException.usage("--format: '%{' at position " + (i + 1) + " is not closed");
                }
                String name = t.substring(i + 2, end);
                Function<Item, String> field = FIELDS.get(name);
                if (field == null) {
                    throw BrowserException.usage("--format: unknown field '" + name + "' (fields: " + names() + ")");
                }
                if (literal.length() > 0) {
                    parts.add(literal.toString());
                    literal.setLength(0);
                }
                parts.add(field);
                i = end;
            } else if (ch == '%') {
                throw BrowserException.usage("--format: a lone '%' at position " + (i + 1)
                        + " (write %% for a percent sign, %{name} for a field)");
            } else {
                literal.append(ch);
            }
        }
        if (literal.length() > 0) {
            parts.add(literal.toString());
        }
    }

    @Override
    public void list(List<RegistryComponent> components) {
        for (RegistryComponent c : components) {
            print(new Item(c, null));
        }
    }

    @Override
    public void details(List<RegistryComponent> components) {
        list(components);
    }

    @Override
    public void tree(List<TreeWalk.Node> nodes) {
        for (TreeWalk.Node n : nodes) {
            if (n.component != null) {
                print(new Item(n.component, n));
            }
        }
    }

    @Override
    public void removed(List<RegistryComponent> components, boolean dryRun) {
        list(components);
    }

    @SuppressWarnings("unchecked")
    private void print(Item item) {
        StringBuilder line = new StringBuilder();
        for (Object part : parts) {
            if (part instanceof String) {
                line.append((String) part);
            } else {
                String value = ((Function<Item, String>) part).apply(item);
                line.append(value == null ? NONE : value);
            }
        }
        out.print(line);
    }

    private static String joined(List<String> items) {
        return items.isEmpty() ? null : items.stream().map(s -> s == null ? NONE : s)
                .collect(Collectors.joining(", "));
    }

    private static List<String> data(RegistryComponent c) {
        List<String> result = new ArrayList<>();
        for (KeyValuePair p : Fields.orEmpty(c.getAppData())) {
            result.add(p.getKey() + "=" + (p.getValue() == null ? NONE : p.getValue()));
        }
        return result;
    }
}
