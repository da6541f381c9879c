package com.tarsk.mirel.ledra.junit;

import static com.tarsk.mirel.ledra.junit.Fixtures.assertSameDescription;
import static com.tarsk.mirel.ledra.junit.Fixtures.assertWrittenBack;
import static com.tarsk.mirel.ledra.junit.Fixtures.element;
import static com.tarsk.mirel.ledra.junit.Fixtures.feature;
import static com.tarsk.mirel.ledra.junit.Fixtures.product;
import static com.tarsk.mirel.ledra.junit.Fixtures.ref;
import static com.tarsk.mirel.ledra.junit.Fixtures.refs;
import static com.tarsk.mirel.ledra.junit.Fixtures.registered;
import static com.tarsk.mirel.ledra.junit.Fixtures.witness;
import static com.tarsk.mirel.ledra.testsupport.Components.ERR_EXISTS;
import static com.tarsk.mirel.ledra.testsupport.Components.ERR_INVALID;
import static com.tarsk.mirel.ledra.testsupport.Components.ERR_NOT_FOUND;
import static com.tarsk.mirel.ledra.testsupport.Components.OK;
import static com.tarsk.mirel.ledra.testsupport.Components.vec;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;

import com.tarsk.mirel.ledra.LedraAPI;
import com.tarsk.mirel.ledra.RegistryComponent;
import com.tarsk.mirel.ledra.RegistryInstance;
import com.tarsk.mirel.ledra.RegistryQuery;
import com.tarsk.mirel.ledra.SoftwareFeature;
import com.tarsk.mirel.ledra.SoftwareProduct;
import com.tarsk.mirel.ledra.junit.Fixtures.Snapshot;
import com.tarsk.mirel.ledra.testsupport.Components;
import java.util.List;
import java.util.Vector;
import java.util.function.Function;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.EnumSource;

/** Parent, child, dependent and required links, seen from both ends. */
class LinksTest extends RegistryTestBase {

    interface TwoComponents {
        int call(LedraAPI api, RegistryComponent a, RegistryComponent b);
    }

    interface Listing {
        RegistryComponent[] call(LedraAPI api, RegistryComponent c);
    }

    /**
     * The three kinds of link: how to add, remove and list one, which Vector
     * of the first component holds it, and how the registry shows it from the
     * other end.
     */
    enum Link {
        CHILD(LedraAPI::n_addChildComponent, LedraAPI::n_removeChildComponent,
                LedraAPI::n_getChildComponents, RegistryComponent::getChildren,
                (api, c) -> {
                    RegistryComponent parent = api.n_getParent(c);
                    return parent == null ? new RegistryComponent[0] : new RegistryComponent[] {parent};
                }),
        DEPENDENT(LedraAPI::n_addDependentComponent, LedraAPI::n_removeDependentComponent,
                LedraAPI::n_getDependentComponents, RegistryComponent::getDependentComponents,
                LedraAPI::n_getRequiredComponents),
        REQUIRED(LedraAPI::n_addRequiredComponent, LedraAPI::n_removeRequiredComponent,
                LedraAPI::n_getRequiredComponents, RegistryComponent::getRequiredComponents,
                LedraAPI::n_getDependentComponents);

        final TwoComponents add;
        final TwoComponents remove;
        final Listing forward;
        final Function<RegistryComponent, Vector<RegistryInstance>> own;
        final Listing reverse;

        Link(TwoComponents add, TwoComponents remove, Listing forward,
                Function<RegistryComponent, Vector<RegistryInstance>> own, Listing reverse) {
            this.add = add;
            this.remove = remove;
            this.forward = forward;
            this.own = own;
            this.reverse = reverse;
        }
    }

    @ParameterizedTest
    @EnumSource(Link.class)
    void addingALinkWritesTheFirstBackAndLeavesTheSecondAlone(Link link) {
        SoftwareProduct a = registered(api, product("org.example.a"));
        SoftwareFeature b = registered(api, feature("org.example.b"));
        b.addBackwardCompatableVersion(witness());
        Snapshot second = new Snapshot(b);

        assertEquals(OK, link.add.call(api, a, b));

        second.assertUnchanged();
        assertEquals(List.of(ref(b)), link.own.apply(a), "the new link was not written back");
        assertEquals(1, a.getInstanceNumber());
        assertEquals("Display org.example.a", a.getDisplayName());
        RegistryComponent[] linked = link.forward.call(api, a);
        assertEquals(1, linked.length);
        assertSameDescription(withInstance(feature("org.example.b"), 1), linked[0]);
        assertEquals(List.of(ref(a)), refs(link.reverse.call(api, b)), "the other end does not show the link");
        RegistryComponent stored = api.n_get(new RegistryQuery("org.example.a"));
        assertEquals(List.of(ref(b)), link.own.apply(stored));
    }

    @ParameterizedTest
    @EnumSource(Link.class)
    void removingALinkUndoesItAtBothEnds(Link link) {
        SoftwareProduct a = registered(api, product("org.example.a"));
        SoftwareFeature b = registered(api, feature("org.example.b"));
        SoftwareFeature c = registered(api, feature("org.example.c"));
        assertEquals(OK, link.add.call(api, a, b));
        assertEquals(OK, link.add.call(api, a, c));
        Snapshot second = new Snapshot(b);

        assertEquals(OK, link.remove.call(api, a, b));

        second.assertUnchanged();
        assertEquals(List.of(ref(c)), link.own.apply(a), "the removal was not written back");
        assertEquals(List.of(ref(c)), refs(link.forward.call(api, a)));
        assertEquals(List.of(), refs(link.reverse.call(api, b)));
        assertEquals(List.of(ref(a)), refs(link.reverse.call(api, c)));

        assertEquals(OK, link.remove.call(api, a, c));
        assertEquals(List.of(), link.own.apply(a));
        RegistryComponent[] none = link.forward.call(api, a);
        assertNotNull(none, "no links must give an empty array");
        assertEquals(0, none.length);
    }

    @ParameterizedTest
    @EnumSource(Link.class)
    void failingStatusesPassBackAndTheFirstIsStillWrittenBack(Link link) {
        SoftwareProduct a = registered(api, product("org.example.a"));
        SoftwareFeature b = registered(api, feature("org.example.b"));
        SoftwareFeature stranger = feature("org.example.stranger");

        Vector<String> w = witness();
        a.addBackwardCompatableVersion(w);
        assertEquals(ERR_NOT_FOUND, link.remove.call(api, a, b), "removing a link that is not there");
        assertWrittenBack(a, w);
        assertEquals(List.of("w1", "w2"), a.getBackwardCompatableVersions());

        w = witness();
        a.addBackwardCompatableVersion(w);
        Snapshot unregistered = new Snapshot(stranger);
        assertEquals(ERR_NOT_FOUND, link.add.call(api, a, stranger), "linking an unregistered component");
        assertWrittenBack(a, w);
        unregistered.assertUnchanged();
        assertEquals(List.of(), link.own.apply(a));

        assertEquals(OK, link.add.call(api, a, b));
        w = witness();
        a.addBackwardCompatableVersion(w);
        Snapshot second = new Snapshot(b);
        assertEquals(ERR_EXISTS, link.add.call(api, a, b), "adding the same link twice");
        assertWrittenBack(a, w);
        second.assertUnchanged();
        assertEquals(List.of(ref(b)), link.own.apply(a));
        assertEquals(List.of(ref(b)), refs(link.forward.call(api, a)), "the failed add changed the registry");

        w = witness();
        a.addBackwardCompatableVersion(w);
        assertEquals(ERR_INVALID, link.add.call(api, a, a), "linking a component to itself");
        assertWrittenBack(a, w);
        assertEquals(List.of(), refs(link.reverse.call(api, a)));
    }

    @ParameterizedTest
    @EnumSource(Link.class)
    void linkedComponentsComeBackAsTheirOwnClassesInRegistryOrder(Link link) {
        SoftwareProduct a = registered(api, product("org.example.a"));
        SoftwareProduct p = registered(api, product("org.example.p"));
        SoftwareFeature f = registered(api, feature("org.example.f"));
        assertEquals(OK, link.add.call(api, a, p));
        assertEquals(OK, link.add.call(api, a, f));

        RegistryComponent[] linked = link.forward.call(api, a);

        assertEquals(2, linked.length);
        assertEquals(SoftwareProduct.class, linked[0].getClass());
        assertEquals(SoftwareFeature.class, linked[1].getClass());
        assertSameDescription(withInstance(product("org.example.p"), 1), linked[0]);
        assertSameDescription(withInstance(feature("org.example.f"), 1), linked[1]);
    }

    @ParameterizedTest
    @EnumSource(Link.class)
    void unregisteringAComponentDropsEveryLinkToIt(Link link) {
        SoftwareProduct a = registered(api, product("org.example.a"));
        SoftwareFeature b = registered(api, feature("org.example.b"));
        SoftwareFeature c = registered(api, feature("org.example.c"));
        assertEquals(OK, link.add.call(api, a, b));
        assertEquals(OK, link.add.call(api, a, c));

        assertEquals(OK, api.n_unregister(b));

        assertEquals(List.of(ref(c)), refs(link.forward.call(api, a)));
        assertEquals(List.of(ref(c)), link.own.apply(api.n_get(new RegistryQuery("org.example.a"))));
        assertEquals(ERR_NOT_FOUND, link.remove.call(api, a, b));
    }

    @Test
    void setParentLinksBothEndsAndWritesTheChildBack() {
        SoftwareProduct parent = registered(api, product("org.example.parent"));
        SoftwareFeature child = registered(api, feature("org.example.child"));
        assertNull(api.n_getParent(child), "no parent yet");
        Snapshot parentState = new Snapshot(parent);

        api.n_setParent(child, parent);

        parentState.assertUnchanged();
        assertEquals(ref(parent), child.getParent());
        assertSameDescription(parent, api.n_getParent(child));
        assertEquals(List.of(ref(child)), refs(api.n_getChildComponents(parent)));
        assertEquals(ref(parent), api.n_get(new RegistryQuery("org.example.child")).getParent());
    }

    @Test
    void setParentAgainMovesTheChild() {
        SoftwareProduct first = registered(api, product("org.example.first"));
        SoftwareProduct second = registered(api, product("org.example.second"));
        SoftwareFeature child = registered(api, feature("org.example.child"));
        api.n_setParent(child, first);

        api.n_setParent(child, second);

        assertEquals(ref(second), child.getParent());
        assertSameDescription(second, api.n_getParent(child));
        assertEquals(List.of(), refs(api.n_getChildComponents(first)), "the old parent kept the child");
        assertEquals(List.of(ref(child)), refs(api.n_getChildComponents(second)));
    }

    @Test
    void setParentWithAnUnregisteredParentStillWritesBack() {
        SoftwareFeature child = registered(api, feature("org.example.child"));
        SoftwareProduct stranger = product("org.example.stranger");
        Vector<String> w = witness();
        child.addBackwardCompatableVersion(w);
        Snapshot strangerState = new Snapshot(stranger);

        api.n_setParent(child, stranger);

        assertWrittenBack(child, w);
        assertNull(child.getParent());
        strangerState.assertUnchanged();
        assertNull(api.n_getParent(child));
    }

    @Test
    void aParentPublishesWithItsLinksAndData() {
        SoftwareProduct parent = product("org.example.parent");
        parent.addBackwardCompatableVersion(vec("0.9"));
        registered(api, parent);
        assertEquals(OK, api.n_setData(parent, "edition", "pro"));
        SoftwareFeature child = registered(api, feature("org.example.child"));
        var part = registered(api, element("org.example.part"));
        assertEquals(OK, api.n_addChildComponent(parent, child));
        assertEquals(OK, api.n_addRequiredComponent(parent, part));

        RegistryComponent found = api.n_getParent(child);

        assertSameDescription(parent, found);
        assertEquals(List.of(ref(child)), found.getChildren());
        assertEquals(List.of(ref(part)), found.getRequiredComponents());
        assertEquals(List.of("0.9"), found.getBackwardCompatableVersions());
        assertEquals("pro", api.n_getData(found, "edition"));
    }

    private static RegistryComponent withInstance(RegistryComponent c, int instance) {
        c.setInstanceNumber(instance);
        return c;
    }
}
