package ledratest;

import com.tarsk.mirel.ledra.KeyValuePair;
import com.tarsk.mirel.ledra.RegistryComponent;
import com.tarsk.mirel.ledra.RegistryInstance;
import com.tarsk.mirel.ledra.SoftwareFeature;
import java.util.Vector;

/** Managed objects that are tedious to build through JNI. */
public final class Fixtures {
    private Fixtures() {}

    /**
     * A feature whose four Vectors each hold n elements.
     *
     * @param n elements per Vector
     * @return the component
     */
    public static RegistryComponent big(int n) {
        RegistryComponent c = new SoftwareFeature("big");
        c.setID("big.id");
        Vector<String> versions = new Vector<>();
        Vector<RegistryInstance> required = new Vector<>();
        Vector<RegistryInstance> children = new Vector<>();
        Vector<KeyValuePair> data = new Vector<>();
        for (int i = 0; i < n; i++) {
            versions.add("v" + i);
            required.add(new RegistryInstance("req" + i, i, "r" + i));
            children.add(new RegistryInstance("kid" + i, i, "k" + i));
            data.add(new KeyValuePair("key" + i, "value" + i));
        }
        c.addBackwardCompatableVersion(versions);
        c.setRequiredComponents(required);
        c.setChildren(children);
        c.setAppData(data);
        return c;
    }

    /**
     * A Vector of n components.
     *
     * @param n the count
     * @return the Vector
     */
    public static Vector<RegistryComponent> many(int n) {
        Vector<RegistryComponent> v = new Vector<>();
        for (int i = 0; i < n; i++) {
            RegistryComponent c = new RegistryComponent("u" + i);
            c.setID("id" + i);
            v.add(c);
        }
        return v;
    }
}
