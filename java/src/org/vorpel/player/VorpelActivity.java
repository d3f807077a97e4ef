package org.vorpel.player;

/** The activity the player runs: what the host's native calls are made on. */
public abstract class VorpelActivity {
    private volatile boolean destroyed;

    /** Called once, right after the player made this activity and before it becomes current. */
    protected void onCreate() {}

    /** Called when the player replaces or finishes this activity. */
    protected void onDestroy() {
        destroyed = true;
    }

    public boolean IsDestroyed() {
        return destroyed;
    }
}
