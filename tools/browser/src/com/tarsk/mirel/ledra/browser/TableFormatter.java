package com.tarsk.mirel.ledra.browser;

import com.tarsk.mirel.ledra.RegistryComponent;

import java.io.PrintWriter;
import java.util.ArrayList;
import java.util.List;

/** The default output: aligned columns, field blocks and an indented tree. */
final class TableFormatter implements Formatter {

    /** How an absent value shows. */
    private static final String ABSENT = "-";

    private final PrintWriter out;

    TableFormatter(PrintWriter out) {
        this.out = out;
    }

    @Override
    public void list(List<RegistryComponent> components) {
        List<String[]> rows = new ArrayList<>();
        int refWidth = 0;
        int typeWidth = 0;
        int versionWidth = 0;
        for (RegistryComponent c : components) {
            String[] row = {ref(c), Fields.type(c), text(c.getVersion()), text(c.getDisplayName())};
            rows.add(row);
            refWidth = Math.max(refWidth, width(row[0]));
            typeWidth = Math.max(typeWidth, width(row[1]));
            versionWidth = Math.max(versionWidth, width(row[2]));
        }
        for (String[] row : rows) {
            out.println(padded(row[0], refWidth) + "  " + padded(row[1], typeWidth) + "  "
                    + padded(row[2], versionWidth) + "  " + row[3]);
        }
    }

    /** text and spaces up to width: a column of empty versions has width 0, which printf cannot pad to. */
    private static String padded(String text, int width) {
        return text + " ".repeat(width - width(text));
    }

    /** The columns a terminal draws text in: a wide character takes two, a combining mark none. */
    private static int width(String text) {
        return Columns.of(text);
    }

    @Override
    public void details(List<RegistryComponent> components) {
        boolean first = true;
        for (RegistryComponent c : components) {
            if (!first) {
                out.println();
            }
            first = false;
            out.println(ref(c));
            field("kind", Fields.type(c));
            field("unique name", c.getUniqueName());
            field("display name", c.getDisplayName());
            field("version", c.getVersion());
            field("vendor", c.getVendor());
            field("location", c.getLocation());
            field("uninstaller", c.getUninstaller());
            field("parent", c.getParent() == null ? null : Fields.link(c.getParent()));
            field("children", Fields.links(c.getChildren()));
            field("requires", Fields.links(c.getRequiredComponents()));
            field("dependents", Fields.links(c.getDependentComponents()));
            field("compatible", new ArrayList<>(Fields.orEmpty(c.getBackwardCompatableVersions())));
            field("data", Fields.data(c.getAppData(), ABSENT));
        }
    }

    @Override
    public void tree(List<TreeWalk.Node> nodes) {
        for (TreeWalk.Node n : nodes) {
            String indent = "    ".repeat(n.depth);
            if (n.component == null) {
                out.println(indent + Escaped.line(n.ref) + " (not registered)");
            } else if (n.loop) {
                out.println(indent + label(n.component) + " (loop: already above)");
            } else {
                out.println(indent + label(n.component));
            }
        }
    }

    @Override
    public void removed(List<RegistryComponent> components, boolean dryRun) {
        for (RegistryComponent c : components) {
            out.println((dryRun ? "would remove " : "removed ") + ref(c) + " (" + Fields.type(c)
                    + ", " + text(c.getDisplayName()) + ")");
        }
    }

    private void field(String name, String value) {
        out.printf("  %-13s %s%n", name + ":", text(value));
    }

    private void field(String name, List<String> values) {
        if (values.isEmpty()) {
            field(name, (String) null);
            return;
        }
        for (int i = 0; i < values.size(); i++) {
            out.printf("  %-13s %s%n", i == 0 ? name + ":" : "", text(values.get(i)));
        }
    }

    private static String label(RegistryComponent c) {
        return text(c.getDisplayName()) + "  [" + Fields.type(c) + " " + ref(c)
                + (c.getVersion() == null ? "" : ", " + Escaped.line(c.getVersion())) + "]";
    }

    private static String ref(RegistryComponent c) {
        return Escaped.line(Fields.ref(c));
    }

    /**
     * Absent values print as a dash so that columns and fields stay readable;
     * every value stays on its own line.
     */
    private static String text(String value) {
        return value == null ? ABSENT : Escaped.line(value);
    }
}
