package com.tarsk.mirel.ledra.junit;

import static com.tarsk.mirel.ledra.testsupport.Components.OK;
import static com.tarsk.mirel.ledra.testsupport.Components.described;
import static com.tarsk.mirel.ledra.testsupport.Components.vec;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNotSame;
import static org.junit.jupiter.api.Assertions.assertSame;

import com.tarsk.mirel.ledra.KeyValuePair;
import com.tarsk.mirel.ledra.LedraAPI;
import com.tarsk.mirel.ledra.RegistryComponent;
import com.tarsk.mirel.ledra.RegistryInstance;
import com.tarsk.mirel.ledra.SoftwareElement;
import com.tarsk.mirel.ledra.SoftwareFeature;
import com.tarsk.mirel.ledra.SoftwareProduct;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Vector;
import java.util.stream.Collectors;

/** Components, snapshots and registry dumps shared by the suites. */
final class Fixtures {
    private Fixtures() {}

    static SoftwareProduct product(String id) { return described(new SoftwareProduct("uniq." + id), id); }

    static SoftwareFeature feature(String id) { return described(new SoftwareFeature("uniq." + id), id); }

    static SoftwareElement element(String id) { return described(new SoftwareElement("uniq." + id), id); }

    static RegistryInstance ref(RegistryComponent c) { return RegistryInstance.of(c); }

    static <T extends RegistryComponent> T registered(LedraAPI api, T c) {
        assertEquals(OK, api.n_register(c), () -> "registering " + c);
        return c;
    }

    /**
     * A backward-compatible version Vector with a null between two versions.
     * Capture skips the null, so the Vector a write-back installs holds only
     * the two versions, while a method that writes nothing back leaves this
     * very object, null included, in the component.
     */
    static Vector<String> witness() { return vec("w1", null, "w2"); }

    static void assertWrittenBack(RegistryComponent c, Vector<String> witness) {
        Vector<String> now = c.getBackwardCompatableVersions();
        assertNotSame(witness, now, "the component was not written back");
        assertNotNull(now);
        assertFalse(now.contains(null), "written back with the null element: " + now);
    }

    static void assertNotWrittenBack(RegistryComponent c, Vector<String> witness) {
        assertSame(witness, c.getBackwardCompatableVersions(), "the component was written back");
        assertEquals(Arrays.asList("w1", null, "w2"), c.getBackwardCompatableVersions());
    }

    /** Every field of a component as it was, and the Vector objects it held. */
    static final class Snapshot {
        private final RegistryComponent target;
        private final String text;
        private final List<Vector<?>> vectors;

        Snapshot(RegistryComponent target) {
            this.target = target;
            this.text = target.toString();
            this.vectors = vectorsOf(target);
        }

        private static List<Vector<?>> vectorsOf(RegistryComponent c) {
            return Arrays.asList(c.getBackwardCompatableVersions(), c.getRequiredComponents(),
                    c.getDependentComponents(), c.getChildren(), c.getAppData());
        }

        void assertUnchanged() {
            assertEquals(text, target.toString(), "a managed argument was changed");
            List<Vector<?>> now = vectorsOf(target);
            for (int i = 0; i < vectors.size(); i++) {
                assertSame(vectors.get(i), now.get(i), "a Vector field of a managed argument was replaced");
            }
        }
    }

    /** The fields that survive a trip through the registry. */
    static void assertSameDescription(RegistryComponent expected, RegistryComponent actual) {
        assertNotNull(actual, () -> "no component where " + expected + " was expected");
        assertEquals(expected.getClass(), actual.getClass(), "managed class");
        assertEquals(expected.getID(), actual.getID(), "id");
        assertEquals(expected.getInstanceNumber(), actual.getInstanceNumber(), "instance");
        assertEquals(expected.getComponentType(), actual.getComponentType(), "componentType");
        assertEquals(expected.getVersion(), actual.getVersion(), "version");
        assertEquals(expected.getVendor(), actual.getVendor(), "vendor");
        assertEquals(expected.getUniqueName(), actual.getUniqueName(), "uniqueName");
        assertEquals(expected.getDisplayName(), actual.getDisplayName(), "displayName");
        assertEquals(expected.getLocation(), actual.getLocation(), "location");
        assertEquals(expected.getUninstaller(), actual.getUninstaller(), "uninstaller");
    }

    static List<RegistryInstance> refs(RegistryComponent[] components) {
        assertNotNull(components, "null array");
        return Arrays.stream(components).map(RegistryInstance::of).collect(Collectors.toList());
    }

    /** Everything the registry holds, as text, to show that a call changed nothing. */
    static String dump(LedraAPI api) {
        RegistryComponent[] all = api.n_getAll();
        assertNotNull(all, "n_getAll gave null");
        List<String> lines = new ArrayList<>();
        for (RegistryComponent c : all) {
            lines.add(c + " versions=" + api.n_getCompatibleVersions(c) + " pairs=" + api.n_getDataPairs(c)
                    + " childrenNow=" + refs(api.n_getChildComponents(c)));
        }
        return String.join("\n", lines);
    }

    static List<KeyValuePair> pairs(Vector<KeyValuePair> v) {
        assertNotNull(v, "null data pair Vector");
        return new ArrayList<>(v);
    }
}
