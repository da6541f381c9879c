package com.tarsk.mirel.ledra.junit;

import static com.tarsk.mirel.ledra.junit.Fixtures.feature;
import static com.tarsk.mirel.ledra.junit.Fixtures.registered;
import static com.tarsk.mirel.ledra.testsupport.Components.OK;
import static com.tarsk.mirel.ledra.testsupport.Components.described;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrowsExactly;

import com.tarsk.mirel.ledra.KeyValuePair;
import com.tarsk.mirel.ledra.RegistryComponent;
import com.tarsk.mirel.ledra.RegistryInstance;
import com.tarsk.mirel.ledra.RegistryQuery;
import com.tarsk.mirel.ledra.SoftwareElement;
import com.tarsk.mirel.ledra.SoftwareFeature;
import com.tarsk.mirel.ledra.SoftwareProduct;
import com.tarsk.mirel.ledra.testsupport.Components;
import java.util.ArrayList;
import java.util.List;
import java.util.Vector;
import java.util.function.Function;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;
import org.junit.jupiter.params.provider.ValueSource;

/** How the registry's view is written into the caller's own component object. */
class WriteBackTest extends RegistryTestBase {

    /** A product that notes every setter the write-back calls on it, and can refuse one. */
    static final class Recording extends SoftwareProduct {
        final List<String> calls = new ArrayList<>();
        String refuse;

        Recording(String uniqueName) {
            super(uniqueName);
        }

        private void note(String setter) {
            calls.add(setter);
            if (setter.equals(refuse)) {
                throw new IllegalStateException("refused " + setter);
            }
        }

        @Override public void setID(String v) { note("setID"); super.setID(v); }
        @Override public void setVersion(String v) { note("setVersion"); super.setVersion(v); }
        @Override public void setVendor(String v) { note("setVendor"); super.setVendor(v); }
        @Override public void setUniqueName(String v) { note("setUniqueName"); super.setUniqueName(v); }
        @Override public void setDisplayName(String v) { note("setDisplayName"); super.setDisplayName(v); }
        @Override public void setLocation(String v) { note("setLocation"); super.setLocation(v); }
        @Override public void setUninstaller(String v) { note("setUninstaller"); super.setUninstaller(v); }
        @Override public void setInstanceNumber(int v) { note("setInstanceNumber"); super.setInstanceNumber(v); }
        @Override public void setComponentType(int v) { note("setComponentType"); super.setComponentType(v); }
        @Override public void setParent(RegistryInstance v) { note("setParent"); super.setParent(v); }
        @Override public void setRequiredComponents(Vector<RegistryInstance> v) { note("setRequiredComponents"); super.setRequiredComponents(v); }
        @Override public void setDependentComponents(Vector<RegistryInstance> v) { note("setDependentComponents"); super.setDependentComponents(v); }
        @Override public void setChildren(Vector<RegistryInstance> v) { note("setChildren"); super.setChildren(v); }
        @Override public void addBackwardCompatableVersion(Vector<String> v) { note("addBackwardCompatableVersion"); super.addBackwardCompatableVersion(v); }
        @Override public void setAppData(Vector<KeyValuePair> v) { note("setAppData"); super.setAppData(v); }
    }

    private static final List<String> SETTER_ORDER = List.of("setID", "setVersion", "setVendor", "setUniqueName",
            "setDisplayName", "setLocation", "setUninstaller", "setInstanceNumber", "setComponentType", "setParent",
            "setRequiredComponents", "setDependentComponents", "setChildren", "addBackwardCompatableVersion",
            "setAppData");

    private Recording recording(String id) {
        Recording c = described(new Recording("uniq." + id), id);
        c.addBackwardCompatableVersion(Components.vec("0.9"));
        c.setAppData(Components.vec(new KeyValuePair("k", "v")));
        c.calls.clear();
        return c;
    }

    @Test
    void everySetterIsCalledOnceInTheFixedOrder() {
        SoftwareProduct parent = registered(api, Fixtures.product("org.example.parent"));
        Recording c = recording("org.example.rec");
        registered(api, c);
        api.n_setParent(c, parent);
        assertEquals(ref(parent), c.getParent());
        c.calls.clear();

        assertEquals(OK, api.n_setData(c, "k2", "v2"));

        assertEquals(SETTER_ORDER, c.calls);
    }

    @Test
    void aParentLinkTheRegistryDroppedIsClearedOnTheObject() {
        SoftwareFeature c = feature("org.example.orphan");
        c.setParent(new RegistryInstance("org.example.never.registered", 1, "1.0"));

        assertEquals(OK, api.n_register(c));

        assertNull(api.n_get(new RegistryQuery("org.example.orphan")).getParent(), "the registry kept the link");
        assertNull(c.getParent(), "the object names a parent the registry did not record");
        assertEquals(1, c.getInstanceNumber());
    }

    /** With a parent the registry drops, the write-back would also clear it: not once a setter threw. */
    @ParameterizedTest(name = "[{index}] parent dropped: {0}")
    @ValueSource(booleans = {false, true})
    void aSetterThatThrowsStopsTheWriteBackAndReachesTheCaller(boolean parentDropped) {
        Recording c = recording("org.example.rec");
        RegistryInstance unregistered = new RegistryInstance("org.example.never.registered", 1, "1.0");
        if (parentDropped) {
            c.setParent(unregistered);
            c.calls.clear();
        }
        c.refuse = "setVendor";

        IllegalStateException e = assertThrowsExactly(IllegalStateException.class, () -> api.n_register(c));

        assertEquals("refused setVendor", e.getMessage());
        assertEquals(List.of("setID", "setVersion", "setVendor"), c.calls, "setters ran after the exception");
        assertEquals(0, c.getInstanceNumber(), "a later setter ran");
        assertEquals(parentDropped ? unregistered : null, c.getParent(), "the parent changed after the exception");
        // The registry did its part before the write-back failed.
        RegistryComponent stored = api.n_get(new RegistryQuery("org.example.rec"));
        assertNotNull(stored);
        assertEquals(1, stored.getInstanceNumber());
        assertEquals(SoftwareProduct.class, stored.getClass());
    }

    static Stream<Arguments> classesAtOddsWithTheirTypeCode() {
        return Stream.of(
                Arguments.of((Function<String, RegistryComponent>) RegistryComponent::new, RegistryComponent.PRODUCT),
                Arguments.of((Function<String, RegistryComponent>) SoftwareFeature::new, RegistryComponent.PRODUCT),
                Arguments.of((Function<String, RegistryComponent>) SoftwareProduct::new, RegistryComponent.ELEMENT),
                Arguments.of((Function<String, RegistryComponent>) SoftwareElement::new, 7));
    }

    @ParameterizedTest(name = "[{index}] type {1}")
    @MethodSource("classesAtOddsWithTheirTypeCode")
    void aComponentWhoseClassDiffersFromItsTypeCodeIsWrittenBackSafely(Function<String, RegistryComponent> make,
            int type) {
        RegistryComponent c = described(make.apply("uniq.org.example.odd"), "org.example.odd");
        Class<?> own = c.getClass();
        c.setComponentType(type);
        SoftwareFeature child = registered(api, feature("org.example.child"));

        assertEquals(OK, api.n_register(c));
        assertEquals(OK, api.n_addChildComponent(c, child));

        assertEquals(own, c.getClass());
        assertEquals(1, c.getInstanceNumber());
        assertEquals(type, c.getComponentType());
        assertEquals(List.of(ref(child)), c.getChildren());
        assertEquals("Display org.example.odd", c.getDisplayName());
    }

    private static RegistryInstance ref(RegistryComponent c) {
        return RegistryInstance.of(c);
    }
}
