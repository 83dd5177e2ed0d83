#include "fixture.hpp"

namespace velmora::reducer::testing {

Root small_root() {
    Root root = initial_root();

    Project p = new_default_project();
    p.id = "p";
    p.name = "P";
    Scene scene;
    scene.id = "s";
    scene.seq = LSeq{"a"};
    Take take;
    take.id = "t";
    take.started_at = 1;
    Clip clip;
    clip.id = "c";
    clip.media = "m";
    take.clips.insert("c", clip);
    scene.takes.insert("t", take);
    p.scenes.insert("s", scene);
    Media media;
    media.id = "m";
    p.medias.insert("m", media);
    ProjectSource source;
    source.id = "ps";
    source.seq = LSeq{"a"};
    source.name = "Camera";
    source.kind = SourceKind::make_camera({});
    p.sources.insert("ps", source);
    p.advices.insert("a", Advice{"a", "tip", std::nullopt});
    root.projects.insert("p", p);

    Project q = new_default_project();
    q.id = "q";
    root.projects.insert("q", q);

    root.project_loading_sessions.insert(
        "ls", ProjectLoadingSession{
                  "ls", ProjectLoadingSessionStatus(ProjectLoadingSessionStatus::Loading{})});
    Notification n;
    n.id = "n";
    n.title = "Saved";
    root.app.notifications.insert("n", n);
    Source detected;
    detected.id = "src";
    detected.name = "Built-in";
    detected.kind = SourceKind::make_microphone({});
    root.app.sources.insert("src", detected);
    root.running_tasks.insert("rt", RunningTask{"rt", "export"});
    root.app.active_screen = ActiveScreen(ActiveScreen::Project{"p"});
    return root;
}

}  // namespace velmora::reducer::testing
