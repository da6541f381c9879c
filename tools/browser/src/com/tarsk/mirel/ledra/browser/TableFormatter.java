package com.tarsk.mirel.ledra.browser;

import com.tarsk.mirel.ledra.RegistryComponent;

import java.io.PrintWriter;
import java.util.ArrayList;
import java.util.List;

/** The default output: aligned columns, field blocks and an indented tree. */
final class TableFormatter implements Formatter {

    private final PrintWriter out;

    TableFormatter(PrintWriter out) {
        this.out = out;
    }

    @Override
    public void list(List<RegistryComponent> components) {
        int refWidth = 0;
        int typeWidth = 0;
        int versionWidth = 0;
        for (RegistryComponent c : components) {
            refWidth = Math.max(refWidth, Fields.ref(c).length());
            typeWidth = Math.max(typeWidth, Fields.type(c).length());
            versionWidth = Math.max(versionWidth, text(c.getVersion()).length());
        }
        String format = "%-" + refWidth + "s  %-" + typeWidth + "s  %-" + versionWidth + "s  %s%n";
        for (RegistryComponent c : components) {
            out.printf(format, Fields.ref(c), Fields.type(c), text(c.getVersion()), text(c.getDisplayName()));
        }
    }

    @Override
    public void details(List<RegistryComponent> components) {
        boolean first = true;
        for (RegistryComponent c : components) {
            if (!first) {
                out.println();
            }
            first = false;
            out.println(Fields.ref(c));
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
            field("data", Fields.data(c.getAppData()));
        }
    }

    @Override
    public void tree(List<TreeWalk.Node> nodes) {
        for (TreeWalk.Node n : nodes) {
            String indent = "    ".repeat(n.depth);
            if (n.component == null) {
                out.println(indent + n.ref + " (not registered)");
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
            out.println((dryRun ? "would remove " : "removed ") + Fields.ref(c) + " (" + Fields.type(c)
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
        return text(c.getDisplayName()) + "  [" + Fields.type(c) + " " + Fields.ref(c)
                + (c.getVersion() == null ? "" : ", " + c.getVersion()) + "]";
    }

    /** Absent values print as a dash so that columns and fields stay readable. */
    private static String text(String value) {
        return value == null ? "-" : value;
    }
}
