#pragma once

// Which way a pass copies: listed places into the container, or the container back.
enum class Direction { ToContainer, FromContainer };
