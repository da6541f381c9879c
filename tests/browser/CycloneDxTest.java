package com.tarsk.mirel.ledra.browser;

import static com.tarsk.mirel.ledra.browser.Harness.api;
import static com.tarsk.mirel.ledra.browser.Harness.browser;
import static com.tarsk.mirel.ledra.browser.Harness.component;
import static com.tarsk.mirel.ledra.browser.Harness.register;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.google.gson.JsonElement;
import com.google.gson.JsonObject;
import com.google.gson.JsonParser;
import com.tarsk.mirel.ledra.LedraAPI;
import com.tarsk.mirel.ledra.RegistryComponent;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.time.Instant;
import java.util.ArrayDeque;
import java.util.ArrayList;
import java.util.Deque;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

/**
 * export --format cyclonedx: the structure of the bill of materials. The
 * document is left at ledra.test.bom, where the next test checks it against
 * the official schema with the official validator.
 */
class CycloneDxTest {

    @TempDir
    Path work;

    @Test
    void billOfMaterialsNestsChildrenAndListsRequirements() throws Exception {
        Path root = Files.createDirectory(work.resolve("bom"));
        LedraAPI api = api(root);
        RegistryComponent runtime = register(api, component(RegistryComponent.COMPONENT, "rt", "3.0", "Runtime"));
        RegistryComponent app = component(RegistryComponent.PRODUCT, "app", "1.0", "App \u0000\uD83D\uDE00");
        app.setAppData(Harness.data("edition", "pro", "empty", "", "unset", null));
        register(api, app);
        RegistryComponent feature = register(api, component(RegistryComponent.FEATURE, "app.f", "1.0", "Feature"));
        RegistryComponent file = register(api, component(RegistryComponent.ELEMENT, "app.f.bin", null, null));
        RegistryComponent second = register(api, component(RegistryComponent.ELEMENT, "app.f.bin", "2", "Bin 2"));
        RegistryComponent odd = component(9, "odd", "1", "Odd type");
        odd.setVendor(null);
        register(api, odd);
        assertEquals(0, api.n_addChildComponent(app, feature));
        assertEquals(0, api.n_addChildComponent(feature, file));
        assertEquals(0, api.n_addChildComponent(feature, second));
        assertEquals(0, api.n_addRequiredComponent(app, runtime));
        assertEquals(0, api.n_addRequiredComponent(feature, runtime));
        assertEquals(0, api.n_addRequiredComponent(file, app));

        Path bom = Path.of(System.getProperty("ledra.test.bom"));
        Harness.Result r = browser(root, "export", "--format", "cyclonedx", "--output", bom.toString());
        assertEquals(0, r.exit(), r.toString());
        JsonObject doc = JsonParser.parseString(Files.readString(bom, StandardCharsets.UTF_8)).getAsJsonObject();

        assertEquals("CycloneDX", doc.get("bomFormat").getAsString());
        assertEquals("1.6", doc.get("specVersion").getAsString());
        assertTrue(doc.get("serialNumber").getAsString().matches(
                "urn:uuid:[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"), doc.toString());
        Instant.parse(doc.getAsJsonObject("metadata").get("timestamp").getAsString());

        // Every component once, each under its parent.
        Map<String, JsonObject> byRef = new LinkedHashMap<>();
        Map<String, String> parentOf = new LinkedHashMap<>();
        Deque<Object[]> todo = new ArrayDeque<>();
        doc.getAsJsonArray("components").forEach(c -> todo.add(new Object[] {c, null}));
        while (!todo.isEmpty()) {
            Object[] item = todo.poll();
            JsonObject c = ((JsonElement) item[0]).getAsJsonObject();
            String ref = c.get("bom-ref").getAsString();
            assertEquals(null, byRef.put(ref, c), ref + " appears twice");
            parentOf.put(ref, (String) item[1]);
            if (c.has("components")) {
                c.getAsJsonArray("components").forEach(child -> todo.add(new Object[] {child, ref}));
            }
        }
        assertEquals(List.of("rt#1", "app#1", "odd#1", "app.f#1", "app.f.bin#1", "app.f.bin#2"),
                new ArrayList<>(byRef.keySet()));
        assertEquals("app#1", parentOf.get("app.f#1"));
        assertEquals("app.f#1", parentOf.get("app.f.bin#2"));
        assertEquals(null, parentOf.get("rt#1"));

        JsonObject a = byRef.get("app#1");
        assertEquals("application", a.get("type").getAsString());
        assertEquals("App \u0000\uD83D\uDE00", a.get("name").getAsString());
        assertEquals("1.0", a.get("version").getAsString());
        assertEquals("Vendor of app", a.get("publisher").getAsString());
        assertEquals("library", byRef.get("app.f#1").get("type").getAsString());
        assertEquals("file", byRef.get("app.f.bin#1").get("type").getAsString());
        assertEquals("library", byRef.get("odd#1").get("type").getAsString());
        assertTrue(!byRef.get("odd#1").has("publisher"));
        // No display name: the unique name stands in, and no version is no field.
        assertEquals("app.f.bin-unique", byRef.get("app.f.bin#1").get("name").getAsString());
        assertTrue(!byRef.get("app.f.bin#1").has("version"));

        // A property's value is optional: a data pair without a value is a property without one.
        Map<String, JsonElement> props = new LinkedHashMap<>();
        a.getAsJsonArray("properties").forEach(p -> props.put(p.getAsJsonObject().get("name").getAsString(),
                p.getAsJsonObject().get("value")));
        assertEquals("/opt/app", props.get("ledra:location").getAsString());
        assertEquals("pro", props.get("ledra:data:edition").getAsString());
        assertEquals("", props.get("ledra:data:empty").getAsString());
        assertTrue(props.containsKey("ledra:data:unset"), props.toString());
        assertEquals(null, props.get("ledra:data:unset"), props.toString());
        assertTrue(!props.containsKey("ledra:uninstaller"), "an absent field is no property: " + props);

        Map<String, List<String>> dependsOn = new LinkedHashMap<>();
        doc.getAsJsonArray("dependencies").forEach(d -> {
            List<String> on = new ArrayList<>();
            d.getAsJsonObject().getAsJsonArray("dependsOn").forEach(x -> on.add(x.getAsString()));
            dependsOn.put(d.getAsJsonObject().get("ref").getAsString(), on);
        });
        assertEquals(List.of("rt#1"), dependsOn.get("app#1"));
        assertEquals(List.of("rt#1"), dependsOn.get("app.f#1"));
        assertEquals(List.of("app#1"), dependsOn.get("app.f.bin#1"));
        assertEquals(List.of(), dependsOn.get("rt#1"));
        assertEquals(byRef.keySet(), dependsOn.keySet());

        // The serial number is new each time; the references are stable.
        Harness.Result again = browser(root, "export", "--format", "cyclonedx");
        JsonObject second2 = JsonParser.parseString(again.out()).getAsJsonObject();
        assertNotEquals(doc.get("serialNumber"), second2.get("serialNumber"));
        assertEquals(doc.get("components"), second2.get("components"));
    }

    /**
     * A chain of parents nests each component in the one above, so the
     * document is as deep as the chain. Its size must grow with the number
     * of components, not with the square of the depth, as it would if every
     * line were indented by its depth: a chain of 2,000 would take about 250
     * MB, and one of 20,000 some tens of GB.
     */
    @Test
    void aDeepChainOfParentsTakesRoomInProportionToItsLength() throws Exception {
        Path deep = Files.createDirectory(work.resolve("deep"));
        int depth = 2000;
        Harness.chainOfParents(deep, depth);
        Path bom = work.resolve("deep.json");
        Harness.Result r = browser(deep, "export", "--format", "cyclonedx", "-o", bom.toString());
        assertEquals(0, r.exit(), r.toString());
        long size = Files.size(bom);
        // One component alone takes under 1 KB; 2 KB each leaves room for the indentation near the top.
        assertTrue(size < 2048L * depth, "the document takes " + size + " bytes for " + depth + " components");
        JsonObject at = JsonParser.parseString(Files.readString(bom)).getAsJsonObject();
        for (int i = 0; i < depth; i++) {
            assertEquals(1, at.getAsJsonArray("components").size(), "components at depth " + i);
            at = at.getAsJsonArray("components").get(0).getAsJsonObject();
            assertEquals("chain." + i + "#1", at.get("bom-ref").getAsString());
        }
        assertEquals(null, at.get("components"), "the last of the chain has no children");
    }
}
