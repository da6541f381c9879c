package com.tarsk.mirel.ledra.browser;

import com.google.gson.JsonArray;
import com.google.gson.JsonElement;
import com.google.gson.JsonNull;
import com.google.gson.JsonObject;
import com.google.gson.JsonPrimitive;
import com.tarsk.mirel.ledra.KeyValuePair;
import com.tarsk.mirel.ledra.RegistryComponent;
import com.tarsk.mirel.ledra.RegistryInstance;

import java.util.List;

/**
 * A component as a JSON object, the one shape used by --json and by
 * export (documented in the README):
 * {"id", "instance", "type", "typeCode", "version", "vendor", "uniqueName",
 *  "displayNames": [{"language", "name"}] (empty without a display name), "location", "uninstaller",
 *  "parent": REF|null, "children": [REF], "requires": [REF],
 *  "dependents": [REF], "compatibleVersions": [string],
 *  "data": [{"key", "value"}]}, where REF is {"id", "instance", "version"}.
 * Other absent values are null, never left out.
 */
final class ComponentJson {

    /** The only language the registry interface records display names in. */
    static final String LANGUAGE = "en";

    private ComponentJson() {
    }

    static JsonObject of(RegistryComponent c) {
        JsonObject o = new JsonObject();
        o.addProperty("id", c.getID());
        o.addProperty("instance", c.getInstanceNumber());
        o.addProperty("type", Fields.type(c));
        o.addProperty("typeCode", c.getComponentType());
        o.add("version", string(c.getVersion()));
        o.add("vendor", string(c.getVendor()));
        o.add("uniqueName", string(c.getUniqueName()));
        // No display name is no entry, so that it reads back as none.
        JsonArray names = new JsonArray();
        if (c.getDisplayName() != null) {
            JsonObject en = new JsonObject();
            en.addProperty("language", LANGUAGE);
            en.addProperty("name", c.getDisplayName());
            names.add(en);
        }
        o.add("displayNames", names);
        o.add("location", string(c.getLocation()));
        o.add("uninstaller", string(c.getUninstaller()));
        o.add("parent", c.getParent() == null ? JsonNull.INSTANCE : ref(c.getParent()));
        o.add("children", refs(c.getChildren()));
        o.add("requires", refs(c.getRequiredComponents()));
        o.add("dependents", refs(c.getDependentComponents()));
        JsonArray versions = new JsonArray();
        for (String v : Fields.orEmpty(c.getBackwardCompatableVersions())) {
            versions.add(string(v));
        }
        o.add("compatibleVersions", versions);
        JsonArray data = new JsonArray();
        for (KeyValuePair p : Fields.orEmpty(c.getAppData())) {
            JsonObject pair = new JsonObject();
            pair.add("key", string(p.getKey()));
            pair.add("value", string(p.getValue()));
            data.add(pair);
        }
        o.add("data", data);
        return o;
    }

    static JsonObject ref(RegistryInstance r) {
        JsonObject o = new JsonObject();
        o.add("id", string(r.getID()));
        o.addProperty("instance", r.getInstance());
        o.add("version", string(r.getVersion()));
        return o;
    }

    private static JsonArray refs(List<RegistryInstance> refs) {
        JsonArray a = new JsonArray();
        for (RegistryInstance r : Fields.orEmpty(refs)) {
            a.add(r == null ? JsonNull.INSTANCE : ref(r));
        }
        return a;
    }

    static JsonElement string(String s) {
        return s == null ? JsonNull.INSTANCE : new JsonPrimitive(s);
    }
}
