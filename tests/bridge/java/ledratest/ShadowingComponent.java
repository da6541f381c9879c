package ledratest;

import com.tarsk.mirel.ledra.SoftwareProduct;

/**
 * A product with private fields of its own under the names of the
 * documented ones: the bridge must read the documented fields.
 */
public class ShadowingComponent extends SoftwareProduct {
    @SuppressWarnings("unused") private final String id = "own.id";
    @SuppressWarnings("unused") private final int instance = 7;
    @SuppressWarnings("unused") private final String version = "own.version";

    /**
     * @param id the documented id
     * @param instance the documented instance number
     */
    public ShadowingComponent(String id, int instance) {
        super("uniq." + id);
        setID(id);
        setInstanceNumber(instance);
        setVersion("1.0");
    }
}
