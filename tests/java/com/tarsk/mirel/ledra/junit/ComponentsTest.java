package com.tarsk.mirel.ledra.junit;

import static com.tarsk.mirel.ledra.junit.Fixtures.assertSameDescription;
import static com.tarsk.mirel.ledra.junit.Fixtures.element;
import static com.tarsk.mirel.ledra.junit.Fixtures.feature;
import static com.tarsk.mirel.ledra.junit.Fixtures.product;
import static com.tarsk.mirel.ledra.junit.Fixtures.ref;
import static com.tarsk.mirel.ledra.junit.Fixtures.refs;
import static com.tarsk.mirel.ledra.junit.Fixtures.registered;
import static com.tarsk.mirel.ledra.testsupport.Components.ERR_NOT_FOUND;
import static com.tarsk.mirel.ledra.testsupport.Components.OK;
import static com.tarsk.mirel.ledra.testsupport.Components.described;
import static com.tarsk.mirel.ledra.testsupport.Components.plain;
import static com.tarsk.mirel.ledra.testsupport.Components.vec;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.tarsk.mirel.ledra.KeyValuePair;
import com.tarsk.mirel.ledra.RegistryComponent;
import com.tarsk.mirel.ledra.RegistryInstance;
import com.tarsk.mirel.ledra.RegistryQuery;
import com.tarsk.mirel.ledra.SoftwareElement;
import com.tarsk.mirel.ledra.SoftwareFeature;
import com.tarsk.mirel.ledra.SoftwareProduct;
import com.tarsk.mirel.ledra.junit.Fixtures.Snapshot;
import com.tarsk.mirel.ledra.testsupport.Components;
import java.util.Arrays;
import java.util.List;
import java.util.function.UnaryOperator;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** Registration, comparison, creation and lookup, end to end through the registry. */
class ComponentsTest extends RegistryTestBase {

    /** A product with private fields of its own that share names with the documented ones. */
    static final class Shadowing extends SoftwareProduct {
        @SuppressWarnings("unused") private final String id = "org.example.shadow.own";
        @SuppressWarnings("unused") private final int instance = 1;
        @SuppressWarnings("unused") private final String version = "own";

        Shadowing(String uniqueName) {
            super(uniqueName);
        }
    }

    static final class ShadowingRef extends RegistryInstance {
        @SuppressWarnings("unused") private final String id = "org.example.shadow.own";
        @SuppressWarnings("unused") private final int instance = 7;

        ShadowingRef(RegistryComponent of) {
            super(of.getID(), of.getInstanceNumber(), of.getVersion());
        }
    }

    static final class ShadowingPair extends KeyValuePair {
        @SuppressWarnings("unused") private final String key = "own";

        ShadowingPair(String key, String value) {
            super(key, value);
        }
    }

    static final class ShadowingQuery extends RegistryQuery {
        @SuppressWarnings("unused") private final String id = "org.example.shadow.own";
        @SuppressWarnings("unused") private final int instance = 1;

        ShadowingQuery(String id, int instance) {
            super(id, instance, null, null, null);
        }
    }

    /**
     * A subclass may declare private fields under the documented names for
     * its own use; the ones read and written are the documented class's.
     * Read the other way, the second registration below replaced the first.
     */
    @Test
    void fieldsASubclassDeclaresUnderTheSameNamesAreNotTheOnesRead() {
        SoftwareProduct first = product("org.example.shadow");
        first.setAppData(vec(new KeyValuePair("licence", "K-1")));
        registered(api, first);
        SoftwareProduct parent = registered(api, product("org.example.shadow.parent"));

        Shadowing second = described(new Shadowing("uniq.second"), "org.example.shadow");
        second.setVersion("2.0");
        second.setParent(new ShadowingRef(parent));
        second.setAppData(vec(new ShadowingPair("k", "v")));
        assertEquals(OK, api.n_register(second));

        assertEquals("org.example.shadow", second.getID());
        assertEquals(2, second.getInstanceNumber(), "instance 0 asks for a new one");
        assertEquals(ref(parent), second.getParent());
        assertEquals("K-1", api.n_getData(first, "licence"), "the first registration was replaced");
        RegistryComponent stored = api.n_get(new ShadowingQuery("org.example.shadow", 2));
        assertNotNull(stored);
        assertEquals("2.0", stored.getVersion());
        assertEquals("v", api.n_getData(stored, "k"));
        assertEquals(List.of(ref(first), ref(parent), ref(second)), refs(api.n_getAll()));
    }

    @Test
    void registerWritesTheAssignedInstanceNumberBack() {
        SoftwareProduct first = product("org.example.suite");
        SoftwareProduct second = product("org.example.suite");
        SoftwareFeature other = feature("org.example.other");
        assertEquals(0, first.getInstanceNumber());

        assertEquals(OK, api.n_register(first));
        assertEquals(OK, api.n_register(second));
        assertEquals(OK, api.n_register(other));

        assertEquals(1, first.getInstanceNumber());
        assertEquals(2, second.getInstanceNumber());
        assertEquals(1, other.getInstanceNumber(), "instance numbers count per id");
        // The write-back keeps the managed object's class and every other field.
        SoftwareProduct expected = product("org.example.suite");
        expected.setInstanceNumber(2);
        assertSameDescription(expected, second);
        assertEquals(List.of(ref(first), ref(second), ref(other)), refs(api.n_getAll()));
    }

    @Test
    void registeringAnIdentityAgainReplacesIt() {
        SoftwareProduct c = registered(api, product("org.example.app"));
        c.setVendor("New Vendor");
        c.setDisplayName("Renamed");

        assertEquals(OK, api.n_register(c));

        assertEquals(1, c.getInstanceNumber());
        RegistryComponent[] all = api.n_getAll();
        assertEquals(1, all.length, "re-registering added a second entry");
        assertSameDescription(c, all[0]);
    }

    @Test
    void registeredFieldsAndVectorsComeBackFromTheRegistry() {
        SoftwareElement c = element("org.example.files");
        c.addBackwardCompatableVersion(vec("0.8", "0.9"));
        c.setAppData(vec(new KeyValuePair("path", "/opt/files"), new KeyValuePair("mode", "0755")));
        registered(api, c);

        RegistryComponent back = api.n_get(new RegistryQuery("org.example.files"));

        assertSameDescription(c, back);
        assertEquals(List.of("0.8", "0.9"), back.getBackwardCompatableVersions());
        assertEquals(List.of(new KeyValuePair("path", "/opt/files"), new KeyValuePair("mode", "0755")),
                back.getAppData());
        assertNull(back.getParent());
        assertEquals("/opt/files", api.n_getData(c, "path"));
        assertEquals(List.of("0.8", "0.9"), api.n_getCompatibleVersions(c));
    }

    static Stream<Arguments> unregistrable() {
        return Stream.of(
                Arguments.of("a null id", (UnaryOperator<RegistryComponent>) c -> {
                    c.setID(null);
                    return c;
                }),
                Arguments.of("a negative instance", (UnaryOperator<RegistryComponent>) c -> {
                    c.setInstanceNumber(-4);
                    return c;
                }));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("unregistrable")
    void aRefusedRegistrationPassesInvalidBackAndStillWritesBack(String name, UnaryOperator<RegistryComponent> spoil) {
        registered(api, product("org.example.present"));
        String before = Fixtures.dump(api);
        RegistryComponent c = spoil.apply(product("org.example.refused"));
        RegistryComponent expected = spoil.apply(product("org.example.refused"));
        java.util.Vector<String> w = Fixtures.witness();
        c.addBackwardCompatableVersion(w);

        assertEquals(Components.ERR_INVALID, api.n_register(c));

        Fixtures.assertWrittenBack(c, w);
        assertEquals(List.of("w1", "w2"), c.getBackwardCompatableVersions());
        assertSameDescription(expected, c);
        assertEquals(before, Fixtures.dump(api), "a refused registration changed the registry");
    }

    @Test
    void unregisterRemovesTheComponentAndLeavesTheArgumentAsItWas() {
        SoftwareProduct keep = registered(api, product("org.example.keep"));
        SoftwareProduct gone = registered(api, product("org.example.gone"));
        gone.addBackwardCompatableVersion(Fixtures.witness());
        Snapshot snapshot = new Snapshot(gone);

        assertEquals(OK, api.n_unregister(gone));

        snapshot.assertUnchanged();
        assertNull(api.n_get(new RegistryQuery("org.example.gone")));
        assertEquals(List.of(ref(keep)), refs(api.n_getAll()));
        assertEquals(ERR_NOT_FOUND, api.n_unregister(gone), "a second unregister finds nothing");
        snapshot.assertUnchanged();
    }

    @Test
    void unregisterOfAnUnknownComponentPassesNotFoundBack() {
        RegistryComponent unknown = plain("org.example.never");
        Snapshot snapshot = new Snapshot(unknown);
        assertEquals(ERR_NOT_FOUND, api.n_unregister(unknown));
        snapshot.assertUnchanged();
    }

    static Stream<Arguments> comparisons() {
        return Stream.of(
                Arguments.of("the same identity and version", (UnaryOperator<RegistryComponent>) c -> c, 1),
                Arguments.of("other descriptive fields", (UnaryOperator<RegistryComponent>) c -> {
                    c.setDisplayName("Another name");
                    c.setLocation("/elsewhere");
                    c.setComponentType(RegistryComponent.ELEMENT);
                    return c;
                }, 1),
                Arguments.of("another version", (UnaryOperator<RegistryComponent>) c -> {
                    c.setVersion("2.0");
                    return c;
                }, 0),
                Arguments.of("another instance", (UnaryOperator<RegistryComponent>) c -> {
                    c.setInstanceNumber(2);
                    return c;
                }, 0),
                Arguments.of("another id", (UnaryOperator<RegistryComponent>) c -> {
                    c.setID("org.example.twin");
                    return c;
                }, 0));
    }

    @ParameterizedTest(name = "{0} -> {2}")
    @MethodSource("comparisons")
    void componentsEqualComparesIdInstanceAndVersionAndChangesNeither(String name,
            UnaryOperator<RegistryComponent> change, int expected) {
        RegistryComponent a = registered(api, product("org.example.cmp"));
        RegistryComponent b = change.apply(described(new RegistryComponent("uniq.org.example.cmp"), "org.example.cmp"));
        if (b.getInstanceNumber() == 0) {
            b.setInstanceNumber(a.getInstanceNumber());
        }
        a.addBackwardCompatableVersion(Fixtures.witness());
        b.addBackwardCompatableVersion(Fixtures.witness());
        Snapshot sa = new Snapshot(a);
        Snapshot sb = new Snapshot(b);

        assertEquals(expected, api.n_componentsEqual(a, b));
        assertEquals(expected, api.n_componentsEqual(b, a));

        sa.assertUnchanged();
        sb.assertUnchanged();
    }

    @Test
    void createComponentGivesAPlainComponentHoldingTheId() {
        RegistryComponent c = api.n_createComponent("org.example.fresh");

        assertNotNull(c);
        assertEquals(RegistryComponent.class, c.getClass(), "type code 3 selects the plain class");
        assertEquals(RegistryComponent.COMPONENT, c.getComponentType());
        assertEquals("org.example.fresh", c.getID());
        assertEquals(0, c.getInstanceNumber());
        assertNull(c.getVersion());
        assertNull(c.getVendor());
        assertNull(c.getUniqueName());
        assertNull(c.getDisplayName());
        assertNull(c.getLocation());
        assertNull(c.getUninstaller());
        assertNull(c.getParent());
        assertTrue(c.getChildren().isEmpty());
        assertTrue(c.getAppData().isEmpty());
        assertEquals(0, api.n_getAll().length, "creating is not registering");

        assertEquals(OK, api.n_register(c), "a created component can be registered");
        assertEquals(1, c.getInstanceNumber());
    }

    static Stream<Arguments> typeCodes() {
        return Stream.of(
                Arguments.of(RegistryComponent.PRODUCT, SoftwareProduct.class),
                Arguments.of(RegistryComponent.FEATURE, SoftwareFeature.class),
                Arguments.of(RegistryComponent.ELEMENT, SoftwareElement.class),
                Arguments.of(RegistryComponent.COMPONENT, RegistryComponent.class),
                Arguments.of(7, RegistryComponent.class),
                Arguments.of(-1, RegistryComponent.class));
    }

    @ParameterizedTest(name = "type {0} -> {1}")
    @MethodSource("typeCodes")
    void theTypeCodeSelectsTheClassOfAFoundComponent(int type, Class<?> expected) {
        RegistryComponent c = plain("org.example.typed");
        c.setComponentType(type);
        registered(api, c);
        assertEquals(type, c.getComponentType(), "the type code is written back as it was");

        RegistryComponent found = api.n_get(new RegistryQuery("org.example.typed"));

        assertNotNull(found);
        assertEquals(expected, found.getClass());
        assertEquals(type, found.getComponentType());
        assertEquals("uniq.org.example.typed", found.getUniqueName());
    }

    @Test
    void getAllListsEveryComponentInRegistrationOrderWithItsClass() {
        RegistryComponent odd = plain("org.example.odd");
        odd.setComponentType(7);
        List<RegistryComponent> order = List.of(feature("org.example.f"), product("org.example.p"),
                odd, element("org.example.e"), plain("org.example.c"));
        order.forEach(c -> registered(api, c));

        RegistryComponent[] all = api.n_getAll();

        assertEquals(order.size(), all.length);
        for (int i = 0; i < all.length; i++) {
            assertSameDescription(order.get(i), all[i]);
        }
    }

    /** Registered in this order: p (1.0), f, p again (1.1, instance 2). */
    static Stream<Arguments> queries() {
        return Stream.of(
                Arguments.of(new RegistryQuery("org.example.p"), "uniq.p.first"),
                Arguments.of(new RegistryQuery("org.example.p", 2, null, null, null), "uniq.p.second"),
                Arguments.of(new RegistryQuery("org.example.p", 0, "1.1", null, null), "uniq.p.second"),
                Arguments.of(RegistryQuery.byUniqueName("uniq.f"), "uniq.f"),
                Arguments.of(new RegistryQuery(null, 0, null, null, "/opt/p2"), "uniq.p.second"),
                Arguments.of(new RegistryQuery(null, 0, null, null, null), "uniq.p.first"),
                Arguments.of(new RegistryQuery("org.example.p", 0, "2.0", null, null), null),
                Arguments.of(new RegistryQuery("org.example.p", 3, null, null, null), null),
                Arguments.of(new RegistryQuery("org.example.f", 0, null, "uniq.p.first", null), null),
                Arguments.of(new RegistryQuery("org.example.none"), null));
    }

    @ParameterizedTest(name = "{0} -> {1}")
    @MethodSource("queries")
    void getFindsTheFirstMatchOrNull(RegistryQuery query, String expectedUniqueName) {
        SoftwareProduct p1 = described(new SoftwareProduct("uniq.p.first"), "org.example.p");
        SoftwareFeature f = described(new SoftwareFeature("uniq.f"), "org.example.f");
        f.setVersion("2.0");
        SoftwareProduct p2 = described(new SoftwareProduct("uniq.p.second"), "org.example.p");
        p2.setVersion("1.1");
        p2.setLocation("/opt/p2");
        Stream.of(p1, f, p2).forEach(c -> registered(api, c));
        String queryText = query.toString();

        RegistryComponent found = api.n_get(query);

        assertEquals(queryText, query.toString(), "the query was changed");
        if (expectedUniqueName == null) {
            assertNull(found);
            return;
        }
        RegistryComponent expected = Stream.of(p1, f, p2)
                .filter(c -> c.getUniqueName().equals(expectedUniqueName)).findFirst().orElseThrow();
        assertSameDescription(expected, found);
    }

    /** Strings that only survive a correct modified UTF-8 copy in both directions. */
    static Stream<String> awkwardStrings() {
        return Stream.of(
                "nul\u0000inside",
                "\u0000",
                "smile \uD83D\uDE00 and clef \uD834\uDD1E",
                "\uDBFF\uDFFF",
                "lone \uD800 and \uDC00 halves",
                "caf\u00e9 \u4e2d\u6587 \u0627\u0644",
                "",
                "x".repeat(20000));
    }

    @ParameterizedTest(name = "[{index}]")
    @MethodSource("awkwardStrings")
    void stringsSurviveTheRoundTrip(String s) {
        RegistryComponent c = new RegistryComponent(s);
        c.setID("org.example.s:" + s);
        c.setVersion(s);
        c.setVendor(s);
        c.setDisplayName(s);
        c.setLocation(s);
        c.setUninstaller(s);
        c.addBackwardCompatableVersion(vec("v:" + s));
        c.setAppData(vec(new KeyValuePair("k:" + s, s)));
        RegistryComponent expected = new RegistryComponent(s);
        expected.setID("org.example.s:" + s);
        expected.setVersion(s);
        expected.setVendor(s);
        expected.setDisplayName(s);
        expected.setLocation(s);
        expected.setUninstaller(s);
        expected.setInstanceNumber(1);

        assertEquals(OK, api.n_register(c));
        assertSameDescription(expected, c);

        RegistryComponent found = api.n_get(new RegistryQuery("org.example.s:" + s));
        assertSameDescription(expected, found);
        assertEquals(List.of("v:" + s), found.getBackwardCompatableVersions());
        assertEquals(List.of(new KeyValuePair("k:" + s, s)), found.getAppData());
        assertSameDescription(expected, api.n_get(RegistryQuery.byUniqueName(s)));

        assertEquals(OK, api.n_setData(c, "second:" + s, "value:" + s));
        assertEquals("value:" + s, api.n_getData(c, "second:" + s));
        assertEquals(s, api.n_getData(c, "k:" + s));
        assertEquals(OK, api.n_addCompatibleVersion(c, "w:" + s));
        assertEquals(List.of("v:" + s, "w:" + s), api.n_getCompatibleVersions(c));
        assertSameDescription(expected, c);
    }

    @Test
    void theDisplayNameSurvivesEveryWriteBack() {
        SoftwareProduct c = product("org.example.named");
        c.setDisplayName("Mirel Suite \u00a9 2026");
        SoftwareFeature child = registered(api, feature("org.example.part"));
        assertEquals(OK, api.n_register(c));
        assertEquals("Mirel Suite \u00a9 2026", c.getDisplayName());

        assertEquals(OK, api.n_setData(c, "k", "v"));
        assertEquals(OK, api.n_addChildComponent(c, child));
        assertEquals(OK, api.n_addCompatibleVersion(c, "0.1"));
        assertEquals(OK, api.n_removeCompatibleVersion(c, "0.1"));
        api.n_setParent(child, c);

        assertEquals("Mirel Suite \u00a9 2026", c.getDisplayName());
        assertEquals("Mirel Suite \u00a9 2026", api.n_get(new RegistryQuery("org.example.named")).getDisplayName());
        assertEquals("Mirel Suite \u00a9 2026", api.n_getParent(child).getDisplayName());
        assertEquals(List.of("Mirel Suite \u00a9 2026"),
                Arrays.stream(api.n_getAll()).filter(x -> x.getID().equals("org.example.named"))
                        .map(RegistryComponent::getDisplayName).collect(Collectors.toList()));
    }
}
