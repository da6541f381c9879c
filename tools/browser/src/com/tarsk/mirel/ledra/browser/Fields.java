package com.tarsk.mirel.ledra.browser;

import com.tarsk.mirel.ledra.KeyValuePair;
import com.tarsk.mirel.ledra.RegistryComponent;
import com.tarsk.mirel.ledra.RegistryInstance;

import java.util.ArrayList;
import java.util.List;

/** How the fields of a component read as text, shared by the text formats. */
final class Fields {

    private Fields() {
    }

    /** The name of a type code; codes other than 0, 1 and 2 are plain components. */
    static String type(int code) {
        switch (code) {
            case RegistryComponent.PRODUCT: return "product";
            case RegistryComponent.FEATURE: return "feature";
            case RegistryComponent.ELEMENT: return "element";
            default: return "component";
        }
    }

    static String type(RegistryComponent c) {
        return type(c.getComponentType());
    }

    /** id#instance, the identity of an installed component. */
    static String ref(RegistryComponent c) {
        return c.getID() + "#" + c.getInstanceNumber();
    }

    static String ref(RegistryInstance r) {
        return r.getID() + "#" + r.getInstance();
    }

    /** id#instance (version), as links are shown. */
    static String link(RegistryInstance r) {
        return r.toString();
    }

    static List<String> links(List<RegistryInstance> refs) {
        List<String> result = new ArrayList<>();
        if (refs != null) {
            for (RegistryInstance r : refs) {
                result.add(r == null ? "-" : link(r));
            }
        }
        return result;
    }

    /** key = value, a pair without a value as absent shows in the table ("-"), not as the text "null". */
    static List<String> data(List<KeyValuePair> pairs, String absent) {
        List<String> result = new ArrayList<>();
        if (pairs != null) {
            for (KeyValuePair p : pairs) {
                result.add(p.getKey() + " = " + (p.getValue() == null ? absent : p.getValue()));
            }
        }
        return result;
    }

    static <T> List<T> orEmpty(List<T> list) {
        return list == null ? List.of() : list;
    }
}
