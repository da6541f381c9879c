package ledratest;

import java.util.Vector;

/** A Vector whose size() reports a fixed count whatever it holds. */
public class MisreportingVector extends Vector<Object> {
    private static final long serialVersionUID = 1L;
    private final int reported;

    /**
     * @param reported what size() answers
     * @param items    the elements it really holds
     */
    public MisreportingVector(int reported, Object... items) {
        for (Object o : items) super.add(o);
        this.reported = reported;
    }

    @Override
    public synchronized int size() {
        return reported;
    }
}
