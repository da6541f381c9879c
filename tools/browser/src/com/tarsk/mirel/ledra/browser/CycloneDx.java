package com.tarsk.mirel.ledra.browser;

import com.google.gson.stream.JsonWriter;
import com.tarsk.mirel.ledra.KeyValuePair;
import com.tarsk.mirel.ledra.RegistryComponent;

import java.io.IOException;
import java.io.Writer;
import java.time.Instant;
import java.time.temporal.ChronoUnit;
import java.util.ArrayDeque;
import java.util.Deque;
import java.util.List;
import java.util.UUID;

/**
 * The registry as a CycloneDX 1.6 JSON bill of materials: components
 * nested as in the parent/child tree, requirements as dependencies, data
 * pairs (a pair without a value as a property without one) and the
 * location as properties. Streamed, with an explicit stack,
 * so that neither size nor depth matters.
 */
final class CycloneDx {

    private final Lookup lookup;

    CycloneDx(List<RegistryComponent> all) {
        this.lookup = new Lookup(all);
    }

    /** The component type a registry type becomes. */
    static String type(RegistryComponent c) {
        switch (c.getComponentType()) {
            case RegistryComponent.PRODUCT: return "application";
            case RegistryComponent.ELEMENT: return "file";
            default: return "library";  // features and plain components
        }
    }

    /** Unique in the document and stable from one export to the next. */
    static String bomRef(RegistryComponent c) {
        return Fields.ref(c);
    }

    void write(Writer out) throws IOException {
        Progress progress = new Progress("written", lookup.all.size());
        JsonWriter w = Json.writer(out);
        w.beginObject();
        w.name("bomFormat").value("CycloneDX");
        w.name("specVersion").value("1.6");
        w.name("serialNumber").value("urn:uuid:" + UUID.randomUUID());
        w.name("version").value(1);
        w.name("metadata").beginObject();
        w.name("timestamp").value(Instant.now().truncatedTo(ChronoUnit.SECONDS).toString());
        w.name("tools").beginObject().name("components").beginArray();
        w.beginObject().name("type").value("application").name("name").value("ledra-browser")
                .name("version").value(BuildInfo.VERSION).endObject();
        w.endArray().endObject();
        w.endObject();

        w.name("components").beginArray();
        // TreeWalk gives drawing order with depths; a component is opened
        // when drawn and closed when the walk comes back above its depth.
        Deque<Integer> open = new ArrayDeque<>();  // depths of the components still open
        int done = 0;
        for (TreeWalk.Node n : TreeWalk.walk(lookup)) {
            if (n.component == null || n.loop) {
                continue;  // each component once; loops and dangling links are not components
            }
            while (!open.isEmpty() && open.peek() >= n.depth) {
                indent(w, open.size());
                closeComponent(w);
                open.pop();
            }
            indent(w, open.size());
            beginComponent(w, n.component, !open.isEmpty());
            open.push(n.depth);
            progress.step(++done);
        }
        while (!open.isEmpty()) {
            indent(w, open.size());
            closeComponent(w);
            open.pop();
        }
        indent(w, 0);
        w.endArray();

        w.name("dependencies").beginArray();
        for (RegistryComponent c : lookup.all) {
            w.beginObject().name("ref").value(bomRef(c)).name("dependsOn").beginArray();
            for (RegistryComponent r : lookup.resolveAll(c.getRequiredComponents())) {
                w.value(bomRef(r));
            }
            w.endArray().endObject();
        }
        w.endArray();
        w.endObject();
        w.flush();
        out.write('\n');
        out.flush();
    }

    /**
     * Components nested deeper than this are written without line breaks:
     * indented by its depth, each line of a deep chain of parents would
     * make the document grow with the square of the chain's length.
     */
    static final int INDENTED_DEPTH = 16;

    /** The layout of what is written inside open components nested this deep. */
    private static void indent(JsonWriter w, int open) {
        w.setIndent(open < INDENTED_DEPTH ? Json.INDENT : "");
    }

    /** For each open component, whether its "components" array has been opened. */
    private final Deque<Boolean> childrenOpen = new ArrayDeque<>();

    /** Writes a component's own fields; its "components" array is opened by its first child. */
    private void beginComponent(JsonWriter w, RegistryComponent c, boolean nested) throws IOException {
        if (nested && !childrenOpen.peek()) {
            w.name("components").beginArray();
            childrenOpen.pop();
            childrenOpen.push(true);
        }
        w.beginObject();
        w.name("type").value(type(c));
        w.name("bom-ref").value(bomRef(c));
        w.name("name").value(name(c));
        if (c.getVersion() != null) {
            w.name("version").value(c.getVersion());
        }
        if (c.getVendor() != null) {
            w.name("publisher").value(c.getVendor());
        }
        if (c.getDisplayName() != null && !c.getDisplayName().equals(name(c))) {
            w.name("description").value(c.getDisplayName());
        }
        w.name("properties").beginArray();
        property(w, "ledra:id", c.getID());
        property(w, "ledra:instance", String.valueOf(c.getInstanceNumber()));
        property(w, "ledra:type", Fields.type(c));
        property(w, "ledra:uniqueName", c.getUniqueName());
        property(w, "ledra:location", c.getLocation());
        property(w, "ledra:uninstaller", c.getUninstaller());
        for (String v : Fields.orEmpty(c.getBackwardCompatableVersions())) {
            property(w, "ledra:compatibleVersion", v);
        }
        for (KeyValuePair p : Fields.orEmpty(c.getAppData())) {
            if (p.getKey() != null) {
                // A pair without a value is still a pair: a property with no value, as the schema allows.
                w.beginObject().name("name").value("ledra:data:" + p.getKey());
                if (p.getValue() != null) {
                    w.name("value").value(p.getValue());
                }
                w.endObject();
            }
        }
        w.endArray();
        childrenOpen.push(false);
    }

    private void closeComponent(JsonWriter w) throws IOException {
        if (childrenOpen.pop()) {
            w.endArray();
        }
        w.endObject();
    }

    /** The name a person knows it by: display name, else unique name, else id. */
    static String name(RegistryComponent c) {
        if (c.getDisplayName() != null && !c.getDisplayName().isEmpty()) {
            return c.getDisplayName();
        }
        if (c.getUniqueName() != null && !c.getUniqueName().isEmpty()) {
            return c.getUniqueName();
        }
        return c.getID();
    }

    private static void property(JsonWriter w, String name, String value) throws IOException {
        if (value == null) {
            return;  // an absent value is no property
        }
        w.beginObject().name("name").value(name).name("value").value(value).endObject();
    }
}
