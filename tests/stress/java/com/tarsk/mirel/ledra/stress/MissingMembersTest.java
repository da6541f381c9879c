package com.tarsk.mirel.ledra.stress;

import static com.tarsk.mirel.ledra.testsupport.Components.OK;
import static com.tarsk.mirel.ledra.testsupport.Components.vec;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertThrowsExactly;

import com.tarsk.mirel.ledra.KeyValuePair;
import com.tarsk.mirel.ledra.LedraAPI;
import com.tarsk.mirel.ledra.RegistryComponent;
import com.tarsk.mirel.ledra.RegistryInstance;
import com.tarsk.mirel.ledra.RegistryQuery;
import com.tarsk.mirel.ledra.SoftwareFeature;
import java.io.IOException;
import java.lang.reflect.Field;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.LinkedHashMap;
import java.util.Map;
import java.util.stream.Stream;
import org.junit.jupiter.api.DynamicTest;
import org.junit.jupiter.api.TestFactory;
import org.junit.jupiter.api.function.Executable;
import org.junit.jupiter.api.io.TempDir;

/**
 * Runs in a JVM whose managed classes lack one member the bridge uses (the
 * variant named by the system property ledra.variant). Each check makes a
 * call that needs the member: it must raise NoSuchFieldException or
 * NoSuchMethodException with the message "", release every record, and
 * leave the JVM able to go on. A capture that fails changes nothing in the
 * registry; a publication that fails comes after the registry call, so what
 * that call did stays done.
 *
 * The code here only touches members the variant still has: ids and
 * versions are set by reflection, and a variant's missing constructor or
 * setter is never called from here.
 */
class MissingMembersTest {
    @TempDir
    static Path roots;

    private final LedraAPI api = new LedraAPI();

    /** Sets a field by name, wherever in the class chain it is declared. */
    static void force(Object target, String name, Object value) {
        for (Class<?> c = target.getClass(); c != null; c = c.getSuperclass()) {
            try {
                Field f = c.getDeclaredField(name);
                f.setAccessible(true);
                f.set(target, value);
                return;
            } catch (NoSuchFieldException e) {
                // declared further up
            } catch (IllegalAccessException e) {
                throw new AssertionError(e);
            }
        }
        throw new AssertionError(target.getClass() + " has no field " + name);
    }

    static RegistryComponent component(String id) {
        RegistryComponent c = new RegistryComponent("uniq." + id);
        force(c, "id", id);
        force(c, "version", "1.0");
        return c;
    }

    static RegistryComponent handle(String id, int instance) {
        RegistryComponent c = component(id);
        force(c, "instance", instance);
        return c;
    }

    private RegistryComponent registered(String id) {
        RegistryComponent c = component(id);
        assertEquals(OK, api.n_register(c));
        return c;
    }

    /** The call raises exactly `type` with message "", and every record it took is released. */
    private static void fails(Class<? extends Exception> type, Executable call) {
        long records = NativeProbe.liveRecords();
        Exception e = assertThrowsExactly(type, call);
        assertEquals("", e.getMessage());
        Stress.assertNoRecordLeft(records, "after " + type.getSimpleName());
    }

    /** A failed capture: the exception, and nothing registered or written back. */
    private void captureFails(Class<? extends Exception> type, RegistryComponent c) {
        fails(type, () -> api.n_register(c));
        assertEquals(0, c.getInstanceNumber(), "written back after a failed capture");
        assertEquals(0, api.n_getAll().length, "a failed capture registered something");
    }

    /** Checks for a component class that lacks one field the capture reads. */
    private Map<String, Executable> componentFieldMissing() {
        Map<String, Executable> m = new LinkedHashMap<>();
        m.put("n_register", () -> captureFails(NoSuchFieldException.class, component("org.example.a")));
        m.put("n_addChildComponent, either argument", () -> {
            RegistryComponent a = component("org.example.a");
            RegistryComponent b = component("org.example.b");
            fails(NoSuchFieldException.class, () -> api.n_addChildComponent(a, b));
            fails(NoSuchFieldException.class, () -> api.n_addChildComponent(b, a));
        });
        m.put("n_getData and n_getParent", () -> {
            fails(NoSuchFieldException.class, () -> api.n_getData(component("org.example.a"), "k"));
            fails(NoSuchFieldException.class, () -> api.n_getParent(component("org.example.a")));
        });
        m.put("publication does not read fields", () -> {
            RegistryComponent made = api.n_createComponent("org.example.made");
            assertNotNull(made);
            assertEquals("org.example.made", made.getID());
        });
        return m;
    }

    private Map<String, Executable> checksFor(String variant) {
        Map<String, Executable> m = new LinkedHashMap<>();
        switch (variant) {
            case "component_no_vendor":
            case "component_instance_not_int":
            case "component_no_parent":
            case "component_no_children":
            case "component_no_compatible":
            case "component_no_appdata":
                return componentFieldMissing();
            case "instance_no_version":
                m.put("a child reference", () -> {
                    RegistryComponent c = component("org.example.a");
                    c.setChildren(vec(new RegistryInstance("org.example.b", 1, "1.0")));
                    captureFails(NoSuchFieldException.class, c);
                });
                m.put("a parent reference", () -> {
                    RegistryComponent c = component("org.example.a");
                    c.setParent(new RegistryInstance("org.example.b", 1, "1.0"));
                    captureFails(NoSuchFieldException.class, c);
                });
                m.put("a reference the write-back put there", () -> {
                    RegistryComponent a = registered("org.example.a");
                    RegistryComponent b = registered("org.example.b");
                    assertEquals(OK, api.n_addChildComponent(a, b));
                    assertEquals(1, a.getChildren().size());
                    fails(NoSuchFieldException.class, () -> api.n_getData(a, "k"));
                    assertEquals(2, api.n_getAll().length);
                });
                return m;
            case "pair_no_value":
                m.put("a data pair", () -> {
                    RegistryComponent c = component("org.example.a");
                    c.setAppData(vec(new KeyValuePair("k", "v")));
                    captureFails(NoSuchFieldException.class, c);
                });
                m.put("a pair the write-back put there", () -> {
                    RegistryComponent a = registered("org.example.a");
                    assertEquals(OK, api.n_setData(a, "k", "v"));
                    fails(NoSuchFieldException.class, () -> api.n_getData(a, "k"));
                    assertEquals("v", api.n_getData(handle("org.example.a", 1), "k"));
                });
                return m;
            case "query_no_location":
                m.put("n_get", () -> {
                    registered("org.example.a");
                    long records = NativeProbe.liveRecords();
                    assertThrowsExactly(NoSuchFieldException.class, () -> api.n_get(new RegistryQuery("org.example.a")));
                    Stress.assertNoRecordLeft(records, "after the query");
                    assertEquals(1, api.n_getAll().length);
                });
                return m;
            case "component_no_setid":
            case "component_no_setappdata": {
                boolean first = variant.equals("component_no_setid");
                m.put("n_register: the registry call stands", () -> {
                    RegistryComponent c = component("org.example.a");
                    fails(NoSuchMethodException.class, () -> api.n_register(c));
                    // Setters before the missing one were applied, later ones not.
                    assertEquals(first ? 0 : 1, c.getInstanceNumber());
                    assertNotNull(api.n_getCompatibleVersions(handle("org.example.a", 1)), "not registered");
                });
                m.put("n_get, n_getAll, n_createComponent, n_getParent", () -> {
                    RegistryComponent a = component("org.example.a");
                    RegistryComponent b = component("org.example.b");
                    fails(NoSuchMethodException.class, () -> api.n_register(a));
                    fails(NoSuchMethodException.class, () -> api.n_register(b));
                    fails(NoSuchMethodException.class, () -> api.n_addChildComponent(handle("org.example.a", 1),
                            handle("org.example.b", 1)));
                    fails(NoSuchMethodException.class, () -> api.n_get(new RegistryQuery("org.example.a")));
                    fails(NoSuchMethodException.class, api::n_getAll);
                    if (first) {
                        fails(NoSuchMethodException.class, () -> api.n_createComponent("org.example.c"));
                    } else {
                        // A new record has no data list: the setter is not even looked up.
                        assertEquals("org.example.c", api.n_createComponent("org.example.c").getID());
                    }
                    fails(NoSuchMethodException.class, () -> api.n_getParent(handle("org.example.b", 1)));
                    fails(NoSuchMethodException.class, () -> api.n_getChildComponents(handle("org.example.a", 1)));
                });
                return m;
            }
            case "instance_no_ctor":
                m.put("write-back and publication of references", () -> {
                    RegistryComponent a = registered("org.example.a");
                    RegistryComponent b = registered("org.example.b");
                    fails(NoSuchMethodException.class, () -> api.n_addChildComponent(a, b));
                    fails(NoSuchMethodException.class, () -> api.n_getParent(b));
                    fails(NoSuchMethodException.class, () -> api.n_get(new RegistryQuery("org.example.a")));
                    fails(NoSuchMethodException.class, () -> api.n_getChildComponents(a));
                });
                return m;
            case "pair_no_ctor":
                m.put("write-back and publication of data pairs", () -> {
                    RegistryComponent a = registered("org.example.a");
                    fails(NoSuchMethodException.class, () -> api.n_setData(a, "k", "v"));
                    assertEquals("v", api.n_getData(a, "k"), "the data was stored before the write-back failed");
                    fails(NoSuchMethodException.class, () -> api.n_getDataPairs(a));
                    fails(NoSuchMethodException.class, () -> api.n_get(new RegistryQuery("org.example.a")));
                });
                return m;
            case "product_no_ctor":
                m.put("publication of a product", () -> {
                    RegistryComponent p = component("org.example.p");
                    p.setComponentType(RegistryComponent.PRODUCT);
                    // Written back into the caller's own object: no constructor needed.
                    assertEquals(OK, api.n_register(p));
                    SoftwareFeature f = new SoftwareFeature("uniq.org.example.f");
                    force(f, "id", "org.example.f");
                    assertEquals(OK, api.n_register(f));
                    assertEquals(OK, api.n_addChildComponent(p, f));
                    fails(NoSuchMethodException.class, () -> api.n_get(new RegistryQuery("org.example.p")));
                    fails(NoSuchMethodException.class, api::n_getAll);
                    fails(NoSuchMethodException.class, () -> api.n_getParent(f));
                    assertEquals(1, api.n_getChildComponents(p).length, "a feature still publishes");
                });
                return m;
            default:
                throw new AssertionError("no checks for the variant '" + variant + "'");
        }
    }

    @TestFactory
    Stream<DynamicTest> aMissingMemberFailsCleanly() {
        String variant = System.getProperty("ledra.variant");
        assertNotNull(variant, "run with -Dledra.variant=<name>");
        return checksFor(variant).entrySet().stream().map(e -> DynamicTest.dynamicTest(variant + ": " + e.getKey(), () -> {
            api.n_setAlternateRoot(freshRoot().toString());
            long records = NativeProbe.liveRecords();
            e.getValue().execute();
            Stress.assertNoRecordLeft(records, variant);
            // Nothing was left pending: a call that needs no missing member works.
            api.n_setAlternateRoot(freshRoot().toString());
            assertEquals(0, api.n_getAll().length);
        }));
    }

    private static Path freshRoot() throws IOException {
        return Files.createTempDirectory(roots, "root");
    }
}
