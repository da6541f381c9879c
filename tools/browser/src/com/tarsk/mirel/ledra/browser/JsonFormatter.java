package com.tarsk.mirel.ledra.browser;

import com.google.gson.JsonObject;
import com.google.gson.stream.JsonWriter;
import com.tarsk.mirel.ledra.RegistryComponent;

import java.io.IOException;
import java.io.PrintWriter;
import java.io.UncheckedIOException;
import java.util.List;

/**
 * --json: one JSON document per command, written by gson.
 * Queries: {"components": [COMPONENT...]}; tree: {"tree": [{"depth",
 * "loop", "ref", "component": COMPONENT|null}...]} in drawing order;
 * remove: {"dryRun": bool, "removed": [COMPONENT...]}.
 */
final class JsonFormatter implements Formatter {

    private final PrintWriter out;

    JsonFormatter(PrintWriter out) {
        this.out = out;
    }

    @Override
    public void list(List<RegistryComponent> components) {
        write(w -> {
            w.beginObject().name("components").beginArray();
            for (RegistryComponent c : components) {
                Json.GSON.toJson(ComponentJson.of(c), w);
            }
            w.endArray().endObject();
        });
    }

    @Override
    public void details(List<RegistryComponent> components) {
        list(components);
    }

    @Override
    public void tree(List<TreeWalk.Node> nodes) {
        write(w -> {
            w.beginObject().name("tree").beginArray();
            for (TreeWalk.Node n : nodes) {
                JsonObject o = new JsonObject();
                o.addProperty("depth", n.depth);
                o.addProperty("loop", n.loop);
                o.addProperty("ref", n.ref);
                o.add("component", n.component == null ? com.google.gson.JsonNull.INSTANCE
                        : ComponentJson.of(n.component));
                Json.GSON.toJson(o, w);
            }
            w.endArray().endObject();
        });
    }

    @Override
    public void removed(List<RegistryComponent> components, boolean dryRun) {
        write(w -> {
            w.beginObject().name("dryRun").value(dryRun).name("removed").beginArray();
            for (RegistryComponent c : components) {
                Json.GSON.toJson(ComponentJson.of(c), w);
            }
            w.endArray().endObject();
        });
    }

    interface Body {
        void write(JsonWriter w) throws IOException;
    }

    private void write(Body body) {
        try {
            JsonWriter w = Json.writer(out);
            body.write(w);
            w.flush();
            out.println();
        } catch (IOException e) {
            throw new UncheckedIOException(e);
        }
    }
}
